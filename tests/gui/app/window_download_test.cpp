// Real downloads started from the window against the test nginx on loopback: a job runs to
// "Done" with its row filled and its file byte-exact; a busy job enables only "Stop"; closing
// during a download asks, and either keeps it running or stops, drains, closes and saves; the
// reopened window shows the job's progress and DownLoad fetches only the rest. Files on disk:
// a URL with a query is saved, an existing file is asked about, Delete offers to remove the
// partial file.
#include <QtTest>

#include "app/display_format.h"
#include "engine/manager/resource_state_list.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

class DownloadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void DownloadFromTheWindowEndsDone();
  void BusyJobEnablesOnlyStop();
  void RowMovesWhileTheLinkPauses();
  void ClosingDuringADownload();
  void FilesOnDisk();

 private:
  // "Add New...", the URL typed into the details page, then "DownLoad".
  static TclDownLoadItem* StartFromTheWindow(TDownLoaderTest& AWindow, const std::string& AUrl,
                                             int AThreads);

  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

void DownloadTest::initTestCase() {
  try {
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(Nginx().CaFile()));
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

TclDownLoadItem* DownloadTest::StartFromTheWindow(TDownLoaderTest& AWindow, const std::string& AUrl,
                                                  int AThreads) {
  AWindow.Pages()->setCurrentWidget(AWindow.TasksPage());
  Click(AWindow, "btnAdd");
  TclDownLoadItem* item = AWindow.GetSelectedItem();
  QTest::keyClicks(AWindow.DetailsPage()->edtURL, QString::fromStdString(AUrl));
  AWindow.DetailsPage()->edtThreadCount->setValue(AThreads);
  Click(AWindow, "btnDownload1");
  return item;
}

void DownloadTest::DownloadFromTheWindowEndsDone() {
  auto window = ShowWindow(FAnswers);
  const std::uint64_t size = NginxServer::kBigFileSize;
  TclDownLoadItem* item =
      StartFromTheWindow(*window, Nginx().HttpUrl("/files/f" + std::to_string(size)), 4);
  TTasksPage* tasks = window->TasksPage();
  QVERIFY(
      WaitUntil([&] { return !window->Engine()->IsBusy() && item->LastStatus() != psProcess; }));
  QVERIFY2(FAnswers.Errors.isEmpty(), qPrintable(FAnswers.Errors.join('\n')));
  QCOMPARE(item->LastStatus(), psSuccess);
  QCOMPARE(tasks->CellText(0, TTasksPage::colStatus), QString("Done"));
  QCOMPARE(tasks->CellText(0, TTasksPage::colProceed), FormatSize(static_cast<double>(size)));
  QVERIFY(tasks->CellText(0, TTasksPage::colElapsed).endsWith(" s"));
  // An ended job has no speed and no remaining time.
  QCOMPARE(tasks->CellText(0, TTasksPage::colSpeed), QString());
  QCOMPARE(tasks->CellText(0, TTasksPage::colRemained), QString());

  // The details page shows the facts and the preview of the finished job.
  const QStringList info = window->DetailsPage()->memInfo->toPlainText().split('\n');
  QVERIFY2(info.contains("Size " + FormatNumber(static_cast<double>(size)) + " Bytes"),
           qPrintable(info.join(" | ")));
  QVERIFY(!window->DetailsPage()->memPreview->toPlainText().isEmpty());

  QVERIFY(ReadWholeFile(item->LocalFile()) == FileContent(size));
  QVERIFY(!window->DetailsPage()->btnCancel->isEnabled());

  // The next run shows the job Done with its size, and a double click opens its file.
  const QString file = QString::fromStdString(item->LocalFile());
  QVERIFY(window->close());
  window.reset();
  window = ShowWindow(FAnswers);
  tasks = window->TasksPage();
  QCOMPARE(tasks->RowCount(), 1);
  item = tasks->RowItem(0);
  QCOMPARE(item->LastStatus(), psSuccess);
  QCOMPARE(tasks->CellText(0, TTasksPage::colStatus), QString("Done"));
  QCOMPARE(tasks->CellText(0, TTasksPage::colProceed), FormatSize(static_cast<double>(size)));
  window->ListViewRowDblClick(0);
  QVERIFY(!FAnswers.OpenedDocuments.isEmpty());
  QCOMPARE(FAnswers.OpenedDocuments.last(), file);
  tasks->SelectRow(0);
  window->ListViewDblClick();

  // A new URL on the idle job drops its facts; file name and row caption follow at once.
  window->DetailsPage()->edtURL->setText(QString::fromStdString(Nginx().HttpUrl("/files/f1")));
  QCOMPARE(window->DetailsPage()->memInfo->toPlainText(),
           QString("There are no any info available."));
  QCOMPARE(window->DetailsPage()->edtFile->text(), FFolders.Downloads() + "/f1");
  QCOMPARE(tasks->CellText(0, TTasksPage::colURL),
           QString::fromStdString(Nginx().HttpUrl("/files/f1")));
}

void DownloadTest::BusyJobEnablesOnlyStop() {
  auto window = ShowWindow(FAnswers);
  const std::string path = Nginx().AddFile("busy.bin", 1 << 20);
  TclDownLoadItem* item = StartFromTheWindow(*window, Nginx().HttpUrl("/slow" + path.substr(6)), 2);
  QVERIFY(item->IsBusy());
  window->Pages()->setCurrentWidget(window->TasksPage());
  QVERIFY(!Control(*window, "btnDelete")->isEnabled());
  QVERIFY(!Control(*window, "btnDownLoad")->isEnabled());
  QVERIFY(Control(*window, "btnStop")->isEnabled());

  // A press the enable rules did not stop in time: the engine refuses, the error box says so.
  Control(*window, "btnDownLoad")->setEnabled(true);
  Click(*window, "btnDownLoad");
  QCOMPARE(FAnswers.Errors.size(), 1);
  QVERIFY2(FAnswers.Errors[0].contains("in progress"), qPrintable(FAnswers.Errors[0]));
  QVERIFY(item->IsBusy());

  // The details page keeps showing the selected job while another one reports progress.
  Click(*window, "btnAdd");
  const std::int64_t before = item->ResourceState()->BytesProceed();
  QVERIFY(WaitUntil([&] { return item->ResourceState()->BytesProceed() > before; }));
  QVERIFY(window->DetailsPage()->edtURL->text().isEmpty());
  QCOMPARE(window->DetailsPage()->memInfo->toPlainText(),
           QString("There are no any info available."));
  window->TasksPage()->SelectRow(0);
  window->Pages()->setCurrentWidget(window->TasksPage());

  Click(*window, "btnStop");
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colStatus), QString("Stopped"));
  QVERIFY(Control(*window, "btnDownLoad")->isEnabled());
}

// A link that pauses between bursts: the running job's row keeps moving (elapsed time, the
// average speed) while no byte arrives.
void DownloadTest::RowMovesWhileTheLinkPauses() {
  auto window = ShowWindow(FAnswers);
  // The server pauses after every reply's 100000th byte: with the facts request asking for the
  // first bytes, its reply and the range's would each pause in turn. One pause is what this
  // case needs, so the facts request asks for none here.
  window->Engine()->SetFactsRangeSize(0);
  const std::string url =
      // Larger than the facts request may read, so the stall comes at the data's 100000th byte.
      Scripted().Url("/paused.bin", Reply().Size(3 << 20).Stall(5000, 100000).Key("row"));
  TclDownLoadItem* item = StartFromTheWindow(*window, url, 1);
  window->Pages()->setCurrentWidget(window->TasksPage());
  TTasksPage* tasks = window->TasksPage();
  const auto figures = [&] {
    return tasks->CellText(0, TTasksPage::colSpeed) + '|' +
           tasks->CellText(0, TTasksPage::colElapsed);
  };
  QVERIFY(WaitUntil([&] { return item->ResourceState()->BytesProceed() >= 100000; }));
  const std::int64_t bytes = item->ResourceState()->BytesProceed();
  const QString before = figures();
  QVERIFY2(WaitUntil([&] { return figures() != before; }, 4000), qPrintable(before));
  QCOMPARE(item->ResourceState()->BytesProceed(), bytes);  // nothing arrived meanwhile
  Click(*window, "btnStop");
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
}

void DownloadTest::ClosingDuringADownload() {
  const std::string path = Nginx().AddFile("closing.bin", 2 << 20);
  const std::string url = Nginx().HttpUrl("/slow" + path.substr(6));
  {
    auto window = ShowWindow(FAnswers);
    TclDownLoadItem* item = StartFromTheWindow(*window, url, 3);
    // Every range has asked nginx for its bytes (so every request shows in its log).
    QVERIFY(WaitUntil([&] {
      const TclResourceStateList* ranges = item->ResourceState();
      if (ranges->Count() != 3) return false;
      for (int i = 0; i < ranges->Count(); ++i) {
        if (ranges->Items(i)->BytesProceed() == 0) return false;
      }
      return true;
    }));

    FAnswers.StopOnClose = false;
    QVERIFY(!window->close());
    QCOMPARE(FAnswers.Questions, 1);
    QVERIFY(window->isVisible());
    QVERIFY(item->IsBusy());

    FAnswers.StopOnClose = true;
    QVERIFY(window->close());
    QCOMPARE(FAnswers.Questions, 2);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->Engine()->IsBusy());
    QCOMPARE(item->LastStatus(), psTerminated);
    QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colStatus), QString("Stopped"));
  }
  // The window wrote the job list when it went; a new window reads it back, with the progress
  // its partial file holds.
  const std::uint64_t size = 2 << 20;
  auto window = ShowWindow(FAnswers);
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
  TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
  QCOMPARE(item->URL(), url);
  QCOMPARE(window->TasksPage()->RowCount(), 1);
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colStatus), QString("Stopped"));
  const std::int64_t held = item->ResourceState()->BytesProceed();
  QVERIFY(held > 0);
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colProceed),
           FormatSize(static_cast<double>(held)));
  // Nothing ran in this window yet: no speed, no times.
  for (TTasksPage::TColumn column :
       {TTasksPage::colSpeed, TTasksPage::colElapsed, TTasksPage::colRemained}) {
    QCOMPARE(window->TasksPage()->CellText(0, column), QString());
  }

  const std::string uri = "/slow" + path.substr(6);
  // The stopped ranges of the first window are logged once nginx sees their connections go.
  QVERIFY(WaitUntil([&] { return Nginx().BytesSent(uri, "206").Requests >= 3; }));
  const std::int64_t servedBefore = Nginx().BytesSent(uri, "206").Bytes;
  window->TasksPage()->SelectRow(0);
  Click(*window, "btnDownLoad");
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }, 60000));
  QCOMPARE(item->LastStatus(), psSuccess);
  QVERIFY(ReadWholeFile(item->LocalFile()) == FileContent(size));
  QVERIFY(Nginx().WaitForAccessLog(uri));
  const std::int64_t fetched = Nginx().BytesSent(uri, "206").Bytes - servedBefore;
  QVERIFY2(fetched <= static_cast<std::int64_t>(size) - held + 3,
           qPrintable(QString("fetched %1 of %2, held %3").arg(fetched).arg(size).arg(held)));
}

void DownloadTest::FilesOnDisk() {
  auto window = ShowWindow(FAnswers);
  // A URL with a query names no file: the path's last segment does.
  const std::string url = Nginx().HttpUrl("/files/f20000?version=2");
  TclDownLoadItem* first = StartFromTheWindow(*window, url, 2);
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  QCOMPARE(first->LastStatus(), psSuccess);
  const QString target = FFolders.Downloads() + "/f20000";
  QCOMPARE(QString::fromStdString(first->LocalFile()), target);
  QVERIFY(ReadWholeFile(first->LocalFile()) == FileContent(20000));

  // The same download again: the user is asked; Rename saves beside it, Skip saves nothing.
  FAnswers.FileExists = TFileExistsAnswer::Rename;
  TclDownLoadItem* second = StartFromTheWindow(*window, url, 2);
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  QCOMPARE(FAnswers.ExistingFiles, QStringList{target});
  QCOMPARE(QString::fromStdString(second->LocalFile()), FFolders.Downloads() + "/f20000 (1)");
  QVERIFY(ReadWholeFile(second->LocalFile()) == FileContent(20000));
  QCOMPARE(FAnswers.Notifications.size(), 2);
  // While the question is open the row has no figures to show yet.
  QStringList figuresWhileAsked;
  FAnswers.WhileAskingFileExists = [&] {
    for (TTasksPage::TColumn column : {TTasksPage::colProceed, TTasksPage::colSpeed,
                                       TTasksPage::colElapsed, TTasksPage::colRemained}) {
      figuresWhileAsked << window->TasksPage()->CellText(2, column);
    }
  };
  FAnswers.FileExists = TFileExistsAnswer::Skip;
  TclDownLoadItem* third = StartFromTheWindow(*window, url, 2);
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  FAnswers.WhileAskingFileExists = nullptr;
  QCOMPARE(figuresWhileAsked, QStringList(4, QString()));
  QCOMPARE(FAnswers.ExistingFiles.size(), 2);
  QCOMPARE(QDir(FFolders.Downloads()).entryList(QDir::Files).size(), 2);
  QVERIFY(!third->HasPartialFile());
  // A skipped download is neither done nor told as done.
  QCOMPARE(window->TasksPage()->CellText(2, TTasksPage::colStatus), QString("Skipped"));
  QCOMPARE(FAnswers.Notifications.size(), 2);

  // A stopped download: Delete offers to remove its partial file.
  const std::string path = Nginx().AddFile("partial.bin", 1 << 20);
  TclDownLoadItem* stopped =
      StartFromTheWindow(*window, Nginx().HttpUrl("/slow" + path.substr(6)), 2);
  QVERIFY(WaitUntil([&] { return stopped->ResourceState()->BytesProceed() > 0; }));
  window->Pages()->setCurrentWidget(window->TasksPage());
  window->TasksPage()->SelectRow(3);
  Click(*window, "btnStop");
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  QVERIFY(stopped->HasPartialFile());
  const std::string partial = stopped->PartialFile();
  FAnswers.RemovePartialFiles = true;
  window->TasksPage()->SelectRow(3);
  Click(*window, "btnDelete");
  QCOMPARE(FAnswers.PartialFilesAsked.last(), true);
  QVERIFY(!QFile::exists(QString::fromStdString(partial)));
  QCOMPARE(window->TasksPage()->RowCount(), 3);
}

QTEST_MAIN(DownloadTest)
#include "window_download_test.moc"
