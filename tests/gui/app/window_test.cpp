// The main window without a network: layout, enable rules, adding and discarding jobs,
// editing a job's fields and the engine's options, closing while idle.
#include <QtTest>

#include "app/display_format.h"
#include "engine/foundation/proxy_settings.h"
#include "window_harness.h"

// Each test shows its own window over FAnswers. Its RemoveOnDelete field answers the delete
// question ahead of time, and Deletions, Errors, Questions and OpenedDocuments are read back
// afterwards, so a test checks what the window asked, reported or opened without a dialog
// appearing.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs init before every test function, so each window starts from freshly reset user
  // folders and empty answers; nothing recorded by one test is seen by the next.
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void OpensWithTheEngineSettingsShown();
  void NoSelectionDisablesEveryJobControl();
  void AnIdleSelectedJobEnablesItsControls();
  void DoubleClickWithoutSelectionShowsEmptyDetails();
  void AddNewThenCancelDiscardsTheNewJob();
  void CancelDiscardsTheNewJobUntilItIsLeftOrStarted_data();
  void CancelDiscardsTheNewJobUntilItIsLeftOrStarted();
  void EditingAJobWritesToTheEngineAtOnce();
  void DeleteAsksNamingTheJobOrTheCount_data();
  void DeleteAsksNamingTheJobOrTheCount();
  void NoJobIsSelectedAfterDeleteOrCancel_data();
  void NoJobIsSelectedAfterDeleteOrCancel();
  void NumericOptionsMapToTheEngine_data();
  void NumericOptionsMapToTheEngine();
  void TextOptionsMapToTheEngine();
  void SpeedLimitsMapToTheEngineInKiBPerSecond();
  void PortWithLettersShowsAnErrorAndKeepsThePort();
  void ClosingWhileIdleAsksNothing();
  void CreditsLinkOpensTheReadme();

 private:
  // The downloads folder here is what the engine's LocalFolder and the page's directory field are
  // compared against.
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

// The window's fixed layout, and the options page filled from the engine's defaults before
// anything is stored.
void WindowTest::OpensWithTheEngineSettingsShown() {
  auto window = ShowWindow(FAnswers);
  QCOMPARE(window->windowTitle(), QString("Quillet 1.2"));
  QCOMPARE(window->size(), QSize(758, 458));
  QCOMPARE(window->Pages()->count(), 3);
  QCOMPARE(window->Pages()->tabText(0), QString("Downloading Files"));
  QCOMPARE(window->Pages()->tabText(1), QString("File Info"));
  QCOMPARE(window->Pages()->tabText(2), QString("Options"));
  QCOMPARE(window->Pages()->currentIndex(), 0);

  TclMultiDownLoader* engine = window->Engine();
  QCOMPARE(QString::fromStdString(engine->LocalFolder()), FFolders.Downloads());
  QCOMPARE(engine->InternetAgent(), std::string(TDownLoaderTest::InternetAgent));
  // Without stored settings the page already mirrors the engine's defaults.
  TOptionsPage* options = window->OptionsPage();
  QCOMPARE(options->edtDirectory->text(), FFolders.Downloads());
  // The page shows the time-out in whole seconds while the engine holds milliseconds, hence the
  // division: an engine value of 30000 would show as 30.
  QCOMPARE(options->edtTimeOut->value(), engine->TimeOut() / 1000);
  QCOMPARE(options->edtTryCount->value(), engine->TryCount());
  QCOMPARE(options->edtBatchSize->value(), engine->BatchSize());
  QCOMPARE(options->chkPassiveFTPMode->isChecked(), engine->PassiveFTPMode());

  // The combo has exactly three fixed entries. Their index is taken as the priority value, as
  // EditingAJobWritesToTheEngineAtOnce does with setCurrentIndex(ppHigher).
  auto* priority = window->DetailsPage()->FcmbPriority;
  QVERIFY(!priority->isEditable());
  QCOMPARE(priority->count(), 3);
  QCOMPARE(priority->itemText(0), QString("Lower"));
  QCOMPARE(priority->itemText(1), QString("Normal"));
  QCOMPARE(priority->itemText(2), QString("Higher"));
}

// A job exists but no row is selected. Controls that act on a chosen job are off, while those
// acting on the whole list stay on.
void WindowTest::NoSelectionDisablesEveryJobControl() {
  auto window = ShowWindow(FAnswers);
  // Adding through the list bypasses the window, so the page is refreshed and the enable rules are
  // recomputed by hand before anything is checked.
  window->Engine()->DownLoadList()->Add();
  window->TasksPage()->RefreshList(window->Engine()->DownLoadList());
  window->UpdateControls();
  for (const char* name : {"btnDelete", "btnDownLoad", "btnStop"}) {
    QVERIFY2(!Control(*window, name)->isEnabled(), name);
  }
  for (const char* name : {"btnAdd", "btnBatchAdd", "btnExit"}) {
    QVERIFY2(Control(*window, name)->isEnabled(), name);
  }
  // With no job shown, every field and button on the details page is off except btnAdd1, which
  // needs no job.
  window->Pages()->setCurrentWidget(window->DetailsPage());
  for (const char* name : {"btnGetInfo", "btnDownload1", "btnStop1", "btnCancel", "btnHeaders",
                           "edtURL", "edtFile", "edtUser", "edtPassword", "FcmbPriority",
                           "edtThreadCount", "memInfo", "memPreview", "memErrors"}) {
    QVERIFY2(!Control(*window, name)->isEnabled(), name);
  }
  QVERIFY(Control(*window, "btnAdd1")->isEnabled());
}

// Selecting a row is enough to enable its controls. Stop stays off because nothing is running.
void WindowTest::AnIdleSelectedJobEnablesItsControls() {
  auto window = ShowWindow(FAnswers);
  TclDownLoadItem* item = window->Engine()->DownLoadList()->Add();
  item->SetURL("http://127.0.0.1:9/a.bin");
  window->TasksPage()->RefreshList(window->Engine()->DownLoadList());
  window->TasksPage()->SelectRow(0);
  QVERIFY(Control(*window, "btnDelete")->isEnabled());
  QVERIFY(Control(*window, "btnDownLoad")->isEnabled());
  QVERIFY(!Control(*window, "btnStop")->isEnabled());

  window->Pages()->setCurrentWidget(window->DetailsPage());
  for (const char* name : {"btnGetInfo", "btnDownload1", "edtURL", "edtFile", "edtUser",
                           "edtPassword", "FcmbPriority", "edtThreadCount", "memInfo"}) {
    QVERIFY2(Control(*window, name)->isEnabled(), name);
  }
  QVERIFY(!Control(*window, "btnStop1")->isEnabled());
  QVERIFY2(!Control(*window, "btnCancel")->isEnabled(), "only a new job can be cancelled");
  // The page shows the job.
  QCOMPARE(window->DetailsPage()->edtURL->text(), QString("http://127.0.0.1:9/a.bin"));
  // A job that has fetched no info yet shows this fixed placeholder text.
  QCOMPARE(window->DetailsPage()->memInfo->toPlainText(),
           QString("There are no any info available."));
}

// A double-click with nothing selected still switches to the details page. It shows an empty job:
// no priority entry (index -1), one thread and a disabled URL field.
void WindowTest::DoubleClickWithoutSelectionShowsEmptyDetails() {
  auto window = ShowWindow(FAnswers);
  window->ListViewDblClick();
  QCOMPARE(window->Pages()->currentWidget(), window->DetailsPage());
  TDetailsPage* details = window->DetailsPage();
  QVERIFY(details->edtURL->text().isEmpty());
  QVERIFY(details->edtFile->text().isEmpty());
  QCOMPARE(details->FcmbPriority->currentIndex(), -1);
  QCOMPARE(details->edtThreadCount->value(), 1);
  QVERIFY(!details->edtURL->isEnabled());
}

// Add creates a job, selects it and opens its details with defaults ("Undefined" URL, Ready,
// Normal priority). Cancel removes that job and returns to the task list.
void WindowTest::AddNewThenCancelDiscardsTheNewJob() {
  auto window = ShowWindow(FAnswers);
  TTasksPage* tasks = window->TasksPage();
  Click(*window, "btnAdd");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
  QCOMPARE(tasks->RowCount(), 1);
  QCOMPARE(tasks->CellText(0, TTasksPage::colURL), QString("Undefined"));
  QCOMPARE(tasks->CellText(0, TTasksPage::colStatus), QString("Ready"));
  QCOMPARE(window->GetSelectedItem(), window->Engine()->DownLoadList()->Items(0));
  QCOMPARE(window->Pages()->currentWidget(), window->DetailsPage());
  QCOMPARE(window->DetailsPage()->FcmbPriority->currentText(), QString("Normal"));
  QCOMPARE(window->DetailsPage()->edtThreadCount->value(),
           window->GetSelectedItem()->ThreadCount());
  QVERIFY(Control(*window, "btnCancel")->isEnabled());

  Click(*window, "btnCancel");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 0);
  QCOMPARE(tasks->RowCount(), 0);
  QCOMPARE(window->Pages()->currentWidget(), window->TasksPage());
  for (const char* name : {"btnDelete", "btnDownLoad", "btnStop"}) {
    QVERIFY2(!Control(*window, name)->isEnabled(), name);
  }
}

// Typing into a new job's fields keeps it new, so Cancel still discards it. Leaving it by
// selecting another row, or starting it, makes it a kept job.
void WindowTest::CancelDiscardsTheNewJobUntilItIsLeftOrStarted_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<bool>("discarded");
  QTest::newRow("URL typed") << "url" << true;
  QTest::newRow("user name typed") << "user" << true;
  QTest::newRow("another row selected and back") << "select" << false;
  QTest::newRow("DownLoad started") << "start" << false;
}

// One job already exists so the counts tell the cases apart: a discarded new job leaves 1 and a
// kept one leaves 2.
void WindowTest::CancelDiscardsTheNewJobUntilItIsLeftOrStarted() {
  QFETCH(QString, step);
  QFETCH(bool, discarded);
  auto window = ShowWindow(FAnswers);
  window->Engine()->DownLoadList()->Add()->SetURL("http://127.0.0.1:9/first.bin");
  window->TasksPage()->RefreshList(window->Engine()->DownLoadList());
  Click(*window, "btnAdd");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 2);

  if (step == "url") {
    QTest::keyClicks(window->DetailsPage()->edtURL, "http://127.0.0.1:9/b.bin");
  } else if (step == "user") {
    QTest::keyClicks(window->DetailsPage()->edtUser, "bob");
  } else if (step == "select") {
    window->TasksPage()->SelectRow(0);
    window->TasksPage()->SelectRow(1);
  } else {
    // Nothing listens on port 9: the download fails at once and the job is idle again.
    QTest::keyClicks(window->DetailsPage()->edtURL, "http://127.0.0.1:9/b.bin");
    Click(*window, "btnDownload1");
    QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  }
  QCOMPARE(Control(*window, "btnCancel")->isEnabled(), discarded);
  // The handler is called directly rather than through the button, so the counts show it also
  // removes nothing when the button is off for a kept job.
  window->btnCancelClick();
  const int left = discarded ? 1 : 2;
  QCOMPARE(window->Engine()->DownLoadList()->Count(), left);
  QCOMPARE(window->TasksPage()->RowCount(), left);
}

// Each edit on the details page reaches the item at once, with no separate save step.
void WindowTest::EditingAJobWritesToTheEngineAtOnce() {
  auto window = ShowWindow(FAnswers);
  Click(*window, "btnAdd");
  TclDownLoadItem* item = window->GetSelectedItem();
  TDetailsPage* details = window->DetailsPage();

  QTest::keyClicks(details->edtURL, "http://127.0.0.1:9/dir/file.bin");
  QCOMPARE(item->URL(), std::string("http://127.0.0.1:9/dir/file.bin"));
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colURL),
           QString("http://127.0.0.1:9/dir/file.bin"));
  // The engine names the file after the URL, and the page follows it.
  QCOMPARE(details->edtFile->text(), FFolders.Downloads() + "/file.bin");

  details->edtFile->setText(FFolders.Downloads() + "/other.bin");
  QCOMPARE(QString::fromStdString(item->LocalFile()), FFolders.Downloads() + "/other.bin");
  QTest::keyClicks(details->edtUser, "bob");
  QCOMPARE(item->UserName(), std::string("bob"));
  QTest::keyClicks(details->edtPassword, "s3cret");
  QCOMPARE(item->Password(), std::string("s3cret"));
  QCOMPARE(details->edtPassword->echoMode(), QLineEdit::Password);
  // The combo index is passed as the priority itself, which relies on the entry order checked in
  // OpensWithTheEngineSettingsShown.
  details->FcmbPriority->setCurrentIndex(ppHigher);
  QCOMPARE(item->Priority(), ppHigher);
  details->edtThreadCount->setValue(7);
  QCOMPARE(item->ThreadCount(), 7);
  details->edtThreadCount->setValue(11);  // past the up-down's range
  // QSpinBox clamps setValue to its range, so 11 becomes 10 and only that clamped value reaches
  // the item.
  QCOMPARE(item->ThreadCount(), 10);
}

// Columns: the rows selected, the answer to the question, the names the question should carry, and
// the file names left in the list afterwards.
void WindowTest::DeleteAsksNamingTheJobOrTheCount_data() {
  QTest::addColumn<QList<int>>("selectedRows");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QStringList>("remaining");
  QTest::newRow("one job, yes") << QList<int>{0} << true << QStringList{"a.bin"}
                                << QStringList{"b.bin", "c.bin"};
  QTest::newRow("one job, no") << QList<int>{1} << false << QStringList{"b.bin"}
                               << QStringList{"a.bin", "b.bin", "c.bin"};
  QTest::newRow("two jobs, yes") << QList<int>{0, 2} << true << QStringList{"a.bin", "c.bin"}
                                 << QStringList{"b.bin"};
}

void WindowTest::DeleteAsksNamingTheJobOrTheCount() {
  QFETCH(QList<int>, selectedRows);
  QFETCH(bool, answer);
  QFETCH(QStringList, names);
  QFETCH(QStringList, remaining);
  // The answer is set before the window exists because the window receives FAnswers when it is
  // shown.
  FAnswers.RemoveOnDelete = answer;
  auto window = ShowWindow(FAnswers);
  TclDownLoadList* list = window->Engine()->DownLoadList();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    list->Add()->SetURL(std::string("http://127.0.0.1:9/") + name);
  }
  TTasksPage* tasks = window->TasksPage();
  tasks->RefreshList(list);
  // Select with Rows adds each row to the selection without clearing earlier ones, so {0, 2} gives
  // a two-row selection.
  for (int row : selectedRows) {
    tasks->ListView->selectionModel()->select(
        tasks->ListView->model()->index(row, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  Click(*window, "btnDelete");
  // Deletions gets one entry per question asked, so this expects exactly one question carrying
  // exactly these names.
  QCOMPARE(FAnswers.Deletions, QList<QStringList>{names});
  // One name gives the quoted-name form. More give a count, so {"a.bin", "c.bin"} yields "Delete 2
  // jobs?".
  QCOMPARE(DeleteQuestionText({names}),
           names.size() == 1 ? QString("Delete the job \u201c%1\u201d?").arg(names[0])
                             : QString("Delete %1 jobs?").arg(names.size()));
  QStringList left;
  // The loop also checks that each row still points at the list's item of the same index, so rows
  // and list stay aligned after removal.
  for (int i = 0; i < list->Count(); ++i) {
    left << QFileInfo(QString::fromStdString(list->Items(i)->LocalFile())).fileName();
    QCOMPARE(tasks->RowItem(i), list->Items(i));
  }
  QCOMPARE(left, remaining);
  QCOMPARE(tasks->RowCount(), remaining.size());
  // Answering yes leaves nothing selected; answering no keeps every chosen row selected.
  QCOMPARE(tasks->SelectedItems().size(), answer ? std::size_t(0) : selectedRows.size());
}

// The row value is only used by the delete cases; -1 is a placeholder for cancel.
void WindowTest::NoJobIsSelectedAfterDeleteOrCancel_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("row");
  QTest::newRow("delete the first job") << "delete" << 0;
  QTest::newRow("delete a middle job") << "delete" << 1;
  QTest::newRow("cancel a new job") << "cancel" << -1;
}

// Whether a job is deleted or a new one is cancelled, the window must end with no selection and no
// current row. Otherwise a later Delete could hit a neighbouring job.
void WindowTest::NoJobIsSelectedAfterDeleteOrCancel() {
  QFETCH(QString, action);
  QFETCH(int, row);
  auto window = ShowWindow(FAnswers);
  TclDownLoadList* list = window->Engine()->DownLoadList();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    list->Add()->SetURL(std::string("http://127.0.0.1:9/") + name);
  }
  TTasksPage* tasks = window->TasksPage();
  tasks->RefreshList(list);
  if (action == "delete") {
    tasks->SelectRow(row);
    Click(*window, "btnDelete");
  } else {
    Click(*window, "btnAdd");
    Click(*window, "btnCancel");
    QCOMPARE(window->Pages()->currentWidget(), window->TasksPage());
  }
  // Three jobs exist before the action. Deleting one leaves 2, while cancelling removes only the
  // new job and leaves 3.
  QCOMPARE(list->Count(), action == "delete" ? 2 : 3);
  QCOMPARE(window->GetSelectedItem(), static_cast<TclDownLoadItem*>(nullptr));
  QVERIFY(!tasks->ListView->currentIndex().isValid());
  for (const char* name : {"btnDelete", "btnDownLoad", "btnStop"}) {
    QVERIFY2(!Control(*window, name)->isEnabled(), name);
  }
  // A second press of the same key removes nothing more.
  QTest::keyClick(tasks->ListView, Qt::Key_Delete);
  // The handler is also called directly, so the unchanged count shows Delete acts on nothing
  // without a selection.
  window->btnDeleteClick();
  QCOMPARE(list->Count(), action == "delete" ? 2 : 3);
}

// The factor is 1000 for fields shown in seconds whose engine value is in milliseconds, and 1
// where both use the same unit.
void WindowTest::NumericOptionsMapToTheEngine_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("factor");  // engine units per page unit
  QTest::newRow("TimeOut") << "edtTimeOut" << 1000;
  QTest::newRow("ReconnectAfter") << "edtReconnectAfter" << 1000;
  QTest::newRow("TryCount") << "edtTryCount" << 1;
  QTest::newRow("BatchSize") << "edtBatchSize" << 1;
}

void WindowTest::NumericOptionsMapToTheEngine() {
  QFETCH(QString, field);
  QFETCH(int, factor);
  auto window = ShowWindow(FAnswers);
  TclMultiDownLoader* engine = window->Engine();
  // One getter per field lets a single body check all four fields by name.
  const std::map<QString, std::function<int()>> read = {
      {"edtTimeOut", [engine] { return engine->TimeOut(); }},
      {"edtReconnectAfter", [engine] { return engine->ReconnectAfter(); }},
      {"edtTryCount", [engine] { return engine->TryCount(); }},
      {"edtBatchSize", [engine] { return engine->BatchSize(); }}};
  window->Pages()->setCurrentWidget(window->OptionsPage());
  auto* spin = Control<QSpinBox>(*window, field.toLatin1().constData());

  spin->setValue(7);
  // For example, 7 in edtTimeOut gives an engine TimeOut of 7000.
  QCOMPARE(read.at(field)(), 7 * factor);
  // 0 is refused by the engine; after the next change report the page shows its value again.
  spin->setValue(0);
  QCOMPARE(read.at(field)(), 7 * factor);
  // Adding a job is only a way to make the engine report a change. The spin box, left at 0, goes
  // back to 7.
  engine->DownLoadList()->Add()->SetURL("http://127.0.0.1:9/report-a-change");
  QCOMPARE(spin->value(), 7);

  if (factor == 1000) {
    // Milliseconds are shown in whole seconds, truncated.
    engine->SetTimeOut(5500);
    engine->SetReconnectAfter(5500);
    // Changing the item's URL causes the change report that reloads the page.
    engine->DownLoadList()->Items(0)->SetURL("http://127.0.0.1:9/another-change");
    QCOMPARE(spin->value(), 5);
  }
}

// The page counts speed limits in KiB per second and the engine in bytes per second: 500 becomes
// 512000 and 64 becomes 65536.
void WindowTest::SpeedLimitsMapToTheEngineInKiBPerSecond() {
  auto window = ShowWindow(FAnswers);
  TclMultiDownLoader* engine = window->Engine();
  // The engine starts with both range options on, before the page is touched.
  QVERIFY(engine->SplitRanges());
  QVERIFY(engine->RetryRefusedRanges());
  window->Pages()->setCurrentWidget(window->OptionsPage());
  auto* overall = Control<QSpinBox>(*window, "edtSpeedLimit");
  auto* perJob = Control<QSpinBox>(*window, "edtJobSpeedLimit");
  overall->setValue(500);
  perJob->setValue(64);
  QCOMPARE(engine->SpeedLimit(), std::int64_t{500 * 1024});
  QCOMPARE(engine->JobSpeedLimit(), std::int64_t{64 * 1024});
  // 0 means no limit.
  overall->setValue(0);
  QCOMPARE(engine->SpeedLimit(), std::int64_t{0});
  // The engine-to-page direction: 2097152 bytes per second shows as 2048 once a change is
  // reported.
  engine->SetJobSpeedLimit(2048 * 1024);
  engine->DownLoadList()->Add()->SetURL("http://127.0.0.1:9/report-a-change");
  QCOMPARE(perJob->value(), 2048);
  // A zero limit is displayed as "none" instead of 0.
  QCOMPARE(overall->text(), QString("none"));
}

// Each text, number and check field on the options page writes to the engine as it changes.
void WindowTest::TextOptionsMapToTheEngine() {
  auto window = ShowWindow(FAnswers);
  TclMultiDownLoader* engine = window->Engine();
  TOptionsPage* options = window->OptionsPage();
  window->Pages()->setCurrentWidget(options);

  options->edtDirectory->setText(FFolders.Downloads() + "/sub");
  QCOMPARE(QString::fromStdString(engine->LocalFolder()), FFolders.Downloads() + "/sub");
  // Unlike the numeric options above, the preview count accepts 0.
  options->edtPreviewCharCount->setValue(0);
  QCOMPARE(engine->PreviewCharCount(), 0);
  options->edtPreviewCharCount->setValue(100);
  QCOMPARE(engine->PreviewCharCount(), 100);
  options->edtHttpProxy->setText("proxy.test");
  QCOMPARE(engine->HttpProxySettings()->Server(), std::string("proxy.test"));
  options->edtHttpPort->setText("3128");
  QCOMPARE(engine->HttpProxySettings()->Port(), 3128);
  options->edtFtpProxy->setText("ftp-proxy.test");
  QCOMPARE(engine->FtpProxySettings()->Server(), std::string("ftp-proxy.test"));
  options->edtFtpPort->setText("2121");
  QCOMPARE(engine->FtpProxySettings()->Port(), 2121);
  // The proxy user name and password are checked on the HTTP proxy settings.
  options->edtProxyUser->setText("puser");
  QCOMPARE(engine->HttpProxySettings()->UserName(), std::string("puser"));
  options->edtProxyPassword->setText("ppass");
  QCOMPARE(engine->HttpProxySettings()->Password(), std::string("ppass"));
  QCOMPARE(options->edtProxyPassword->echoMode(), QLineEdit::Password);
  // Blanks around the bypass text are trimmed, leaving one entry.
  options->edtProxyBypass->setText("  localhost  ");
  QCOMPARE(engine->ProxyBypass()->Count(), 1);
  QCOMPARE(engine->ProxyBypass()->Strings(0), std::string("localhost"));
  const bool passive = engine->PassiveFTPMode();
  options->chkPassiveFTPMode->click();
  QCOMPARE(engine->PassiveFTPMode(), !passive);
  // None of these edits reported an error.
  QVERIFY(FAnswers.Errors.isEmpty());
}

// A port that is not a number is reported, and the engine keeps its last good port.
void WindowTest::PortWithLettersShowsAnErrorAndKeepsThePort() {
  auto window = ShowWindow(FAnswers);
  TOptionsPage* options = window->OptionsPage();
  window->Pages()->setCurrentWidget(options);
  options->edtHttpPort->setText("8080");
  options->edtFtpPort->setText("21");
  QVERIFY(FAnswers.Errors.isEmpty());

  QTest::keyClicks(options->edtHttpPort, "x");
  QCOMPARE(FAnswers.Errors.size(), 1);
  // The error quotes the whole rejected text: "8080" with the typed "x" appended.
  QVERIFY2(FAnswers.Errors[0].contains("8080x"), qPrintable(FAnswers.Errors[0]));
  QCOMPARE(window->Engine()->HttpProxySettings()->Port(), 8080);

  // An empty port is refused too, adding a second error and keeping 21.
  options->edtFtpPort->setText("");
  QCOMPARE(FAnswers.Errors.size(), 2);
  QCOMPARE(window->Engine()->FtpProxySettings()->Port(), 21);
}

// With nothing running, close succeeds without asking any question.
void WindowTest::ClosingWhileIdleAsksNothing() {
  auto window = ShowWindow(FAnswers);
  QVERIFY(window->close());
  QCOMPARE(FAnswers.Questions, 0);
  QVERIFY(!window->isVisible());
}

// Both the credits label and the image open a document. Each opened path must end in README.md and
// exist on disk.
void WindowTest::CreditsLinkOpensTheReadme() {
  auto window = ShowWindow(FAnswers);
  window->Pages()->setCurrentWidget(window->OptionsPage());
  QTest::mouseClick(window->OptionsPage()->lbl3, Qt::LeftButton);
  QTest::mouseClick(window->OptionsPage()->img1, Qt::LeftButton);
  QCOMPARE(FAnswers.OpenedDocuments.size(), 2);
  for (const QString& file : FAnswers.OpenedDocuments) {
    QVERIFY2(file.endsWith("README.md") && QFileInfo::exists(file), qPrintable(file));
  }
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
