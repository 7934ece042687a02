// Managing a list of jobs in the window: the filter by text and state, the status line and the
// title's progress, "Start all", "Stop all" and "Remove finished", sorting by a column header
// and moving jobs, which reorders the engine's list the waiting jobs start from; a link the
// list has already; the output folder's "Browse...", the skin choice and a job's own limit.
#include <QComboBox>
#include <QHeaderView>
#include <QStyle>
#include <QtTest>

#include "app/details_page.h"
#include "app/display_format.h"
#include "app/job_filter.h"
#include "app/list_manager.h"
#include "app/options_page.h"
#include "app/skin.h"
#include "app/window_geometry.h"
#include "engine/manager/resource_state_list.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

class ListManagementTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void FilterStatusLineAndBulkActions();
  void SortingAndMovingReorderTheQueue();
  void KnownLinksAreNotAddedAgain();
  void NameColumnShowsFileAndSize();
  void OptionsPageAdditionsAndJobLimit();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

namespace {

// The URLs of the rows the list shows, top to bottom.
QStringList ShownUrls(const TDownLoaderTest& AWindow) {
  QStringList urls;
  const TTasksPage* page = AWindow.TasksPage();
  for (int row = 0; row < page->RowCount(); ++row) {
    if (!page->ListView->isRowHidden(row)) urls << page->CellText(row, TTasksPage::colURL);
  }
  return urls;
}

// The engine's jobs' URLs in list order.
QStringList EngineUrls(const TDownLoaderTest& AWindow) {
  QStringList urls;
  const TclDownLoadList* list = AWindow.Engine()->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) urls << QString::fromStdString(list->Items(i)->URL());
  return urls;
}

}  // namespace

void ListManagementTest::initTestCase() {
  try {
    Nginx();
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

void ListManagementTest::FilterStatusLineAndBulkActions() {
  auto window = ShowWindow(FAnswers);
  TListManager* manager = window->ListManager();
  window->Engine()->SetMaxStartedItems(1);
  const QString done = QString::fromStdString(Nginx().HttpUrl("/files/f20000"));
  const QString missing = QString::fromStdString(Nginx().HttpUrl("/files/no-such-file"));
  const QString slow = QString::fromStdString(Nginx().HttpUrl("/slow/f3145728?rate=20000"));
  const QString waiting = QString::fromStdString(Nginx().HttpUrl("/slow/f20000?rate=20000"));
  window->AddLinks({{done.toStdString(), "", ""}, {missing.toStdString(), "", ""}});
  Click(*window, "btnStartAll");
  // A missing file fails at once; the other one is done.
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  window->AddLinks({{slow.toStdString(), "", ""}, {waiting.toStdString(), "", ""}});
  Click(*window, "btnStartAll");
  QVERIFY(WaitUntil([&] {
    return window->Engine()->DownLoadList()->Items(2)->ResourceState()->BytesProceed() > 0;
  }));

  struct TCase {
    TJobState State;
    QString Text;
    QStringList Shown;
  };
  const QList<TCase> cases = {
      {TJobState::Any, QString(), {done, missing, slow, waiting}},
      {TJobState::Running, QString(), {slow}},
      {TJobState::Waiting, QString(), {waiting}},
      {TJobState::Done, QString(), {done}},
      {TJobState::Failed, QString(), {missing}},
      {TJobState::Any, QStringLiteral("SLOW"), {slow, waiting}},
      {TJobState::Waiting, QStringLiteral("slow"), {waiting}},
      {TJobState::Done, QStringLiteral("slow"), {}},
  };
  for (const TCase& c : cases) {
    manager->cmbState->setCurrentIndex(static_cast<int>(c.State));
    manager->edtFilter->setText(c.Text);
    QCOMPARE(ShownUrls(*window), c.Shown);
  }
  manager->cmbState->setCurrentIndex(0);
  manager->edtFilter->clear();

  manager->RefreshStatus();
  QVERIFY2(manager->lblStatus->text().startsWith(QString::fromUtf8(
               "Running 1 \u00b7 Waiting 1 \u00b7 Done 1 \u00b7 Failed 1 \u00b7 ")),
           qPrintable(manager->lblStatus->text()));
  QVERIFY2(window->windowTitle().endsWith(QStringLiteral(" % - Quillet 1.2")),
           qPrintable(window->windowTitle()));

  Click(*window, "btnStopAll");
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  manager->RefreshStatus();
  QCOMPARE(window->windowTitle(), QStringLiteral("Quillet 1.2"));
  QVERIFY(manager->lblStatus->text().startsWith(QString::fromUtf8("Running 0 \u00b7 Waiting 0")));

  Click(*window, "btnRemoveFinished");
  QCOMPARE(EngineUrls(*window), (QStringList{missing, slow, waiting}));
  QCOMPARE(ShownUrls(*window), (QStringList{missing, slow, waiting}));
  QVERIFY(FAnswers.Errors.isEmpty());
}

void ListManagementTest::SortingAndMovingReorderTheQueue() {
  auto window = ShowWindow(FAnswers);
  QVERIFY(window->Engine()->QueueInListOrder());
  TTasksPage* page = window->TasksPage();
  const QString b = QStringLiteral("http://127.0.0.1:1/b.bin");
  const QString a = QStringLiteral("http://127.0.0.1:1/a.bin");
  const QString c = QStringLiteral("http://127.0.0.1:1/c.bin");
  const QString d = QStringLiteral("http://127.0.0.1:1/d.bin");
  window->AddLinks({{b.toStdString(), "", ""},
                    {a.toStdString(), "", ""},
                    {c.toStdString(), "", ""},
                    {d.toStdString(), "", ""}});

  QHeaderView* header = page->ListView->horizontalHeader();
  const auto clickHeader = [&](int AColumn) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(AColumn) + 5, header->height() / 2));
  };
  clickHeader(TTasksPage::colURL);
  QCOMPARE(ShownUrls(*window), (QStringList{a, b, c, d}));
  QCOMPARE(EngineUrls(*window), (QStringList{a, b, c, d}));
  clickHeader(TTasksPage::colURL);
  QCOMPARE(EngineUrls(*window), (QStringList{d, c, b, a}));

  // A hidden row is passed over: with b hidden, a moves up past it to above c.
  page->ListView->setRowHidden(2, true);  // b
  page->SelectRow(3);                     // a
  Click(*window, "btnMoveUp");
  QCOMPARE(EngineUrls(*window), (QStringList{d, a, b, c}));
  QCOMPARE(page->SelectedItem()->URL(), a.toStdString());
  QVERIFY(!header->isSortIndicatorShown());

  // Two selected rows move as a block and stop at the top.
  page->ListView->setRowHidden(2, false);
  page->ListView->selectRow(0);
  page->ListView->selectionModel()->select(page->ListView->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Click(*window, "btnMoveDown");
  QCOMPARE(EngineUrls(*window), (QStringList{b, d, a, c}));
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  page->ListView->setFocus();
  QTest::keyClick(page->ListView, Qt::Key_Up, Qt::ControlModifier);
  QTest::keyClick(page->ListView, Qt::Key_Up, Qt::ControlModifier);
  QCOMPARE(EngineUrls(*window), (QStringList{d, a, b, c}));
  QCOMPARE(ShownUrls(*window), EngineUrls(*window));
}

void ListManagementTest::KnownLinksAreNotAddedAgain() {
  auto window = ShowWindow(FAnswers);
  const QString a = QStringLiteral("http://127.0.0.1:1/a.bin");
  const QString b = QStringLiteral("http://127.0.0.1:1/b.bin");
  const QString c = QStringLiteral("http://127.0.0.1:1/c.bin");
  QCOMPARE(window->AddLinks({{a.toStdString(), "", ""}, {b.toStdString(), "", ""}}), 2);
  QVERIFY(FAnswers.KnownLinks.isEmpty());

  // Declined: the known link is named, the new one added once however often it came.
  QCOMPARE(window->AddLinks(
               {{b.toStdString(), "", ""}, {c.toStdString(), "", ""}, {c.toStdString(), "", ""}}),
           1);
  QCOMPARE(EngineUrls(*window), (QStringList{a, b, c}));
  QCOMPARE(FAnswers.KnownLinks, QList<QStringList>{{b}});
  QCOMPARE(window->GetSelectedItem(), nullptr);

  // Accepted: the known jobs are selected and shown even where the filter hid them.
  FAnswers.SelectKnownLinks = true;
  window->ListManager()->edtFilter->setText(QStringLiteral("no such text"));
  QCOMPARE(window->AddLinks({{a.toStdString(), "", ""}, {c.toStdString(), "", ""}}), 0);
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 3);
  QStringList selected;
  for (const TclDownLoadItem* item : window->TasksPage()->SelectedItems()) {
    selected << QString::fromStdString(item->URL());
  }
  QCOMPARE(selected, (QStringList{a, c}));
  QCOMPARE(ShownUrls(*window), (QStringList{a, c}));
  window->ListManager()->edtFilter->clear();

  // A link typed into a new job's details: Enter or DownLoad tells it is known. Declined, the
  // typed job stays as typed; accepted, it goes and the known job is selected.
  FAnswers.KnownLinks.clear();
  FAnswers.SelectKnownLinks = false;
  Click(*window, "btnAdd");
  TclDownLoadItem* typed = window->GetSelectedItem();
  QTest::keyClicks(window->DetailsPage()->edtURL, b);
  QTest::keyClick(window->DetailsPage()->edtURL, Qt::Key_Return);
  QCOMPARE(FAnswers.KnownLinks, QList<QStringList>{{b}});
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 4);
  QCOMPARE(window->GetSelectedItem(), typed);
  QCOMPARE(window->Pages()->currentWidget(), window->DetailsPage());

  FAnswers.SelectKnownLinks = true;
  Click(*window, "btnDownload1");
  QCOMPARE(FAnswers.KnownLinks.size(), 2);
  QCOMPARE(EngineUrls(*window), (QStringList{a, b, c}));
  QVERIFY(!window->Engine()->IsBusy());
  QCOMPARE(window->Pages()->currentWidget(), window->TasksPage());
  QCOMPARE(window->TasksPage()->SelectedItems().size(), std::size_t(1));
  QCOMPARE(window->GetSelectedItem()->URL(), b.toStdString());
}

void ListManagementTest::NameColumnShowsFileAndSize() {
  auto window = ShowWindow(FAnswers);
  TTasksPage* page = window->TasksPage();
  const QString zeta = QStringLiteral("http://127.0.0.1:1/dir/zeta.bin");
  window->AddLinks({{Nginx().HttpUrl("/files/f20000"), "", ""}, {zeta.toStdString(), "", ""}});
  QCOMPARE(page->CellText(0, TTasksPage::colName), QStringLiteral("f20000"));
  QCOMPARE(page->CellText(1, TTasksPage::colName), QStringLiteral("zeta.bin"));

  // The size shows once known, and stays after the download.
  page->SelectRow(0);
  Click(*window, "btnDownLoad");
  QVERIFY(WaitUntil([&] { return page->CellText(0, TTasksPage::colStatus) == "Done"; }));
  QCOMPARE(page->CellText(0, TTasksPage::colName),
           QStringLiteral("f20000 (%1)").arg(FormatSize(20000)));

  // Sorting by the column orders by name.
  const auto clickName = [&] {
    const QHeaderView* header = page->ListView->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(TTasksPage::colName) + 5, 5));
  };
  clickName();
  QCOMPARE(page->CellText(0, TTasksPage::colName).left(6), QStringLiteral("f20000"));
  clickName();
  QCOMPARE(page->CellText(0, TTasksPage::colName), QStringLiteral("zeta.bin"));

  // A target typed into the details renames the row's file.
  page->SelectRow(0);
  window->Pages()->setCurrentWidget(window->DetailsPage());
  window->DetailsPage()->edtFile->setText(FFolders.Downloads() + "/renamed.iso");
  QCOMPARE(page->CellText(0, TTasksPage::colName), QStringLiteral("renamed.iso"));
}

void ListManagementTest::OptionsPageAdditionsAndJobLimit() {
  auto window = ShowWindow(FAnswers);
  window->Pages()->setCurrentWidget(window->OptionsPage());
  FAnswers.ChosenFolder = FFolders.Downloads() + "/picked";
  Click(*window, "btnBrowse");
  QCOMPARE(QString::fromStdString(window->Engine()->LocalFolder()), FAnswers.ChosenFolder);
  FAnswers.ChosenFolder.clear();  // cancelled: nothing changes
  Click(*window, "btnBrowse");
  QCOMPARE(window->OptionsPage()->edtDirectory->text(), FFolders.Downloads() + "/picked");

  // The desktop's look until the skin is picked; unpicked, the desktop's look comes back.
  const QColor desktopWindow = QApplication::palette().color(QPalette::Window);
  const QString desktopStyle = QApplication::style()->metaObject()->className();
  QCheckBox* skin = window->OptionsPage()->chkDarkSkin;
  QVERIFY(!skin->isChecked());
  skin->setChecked(true);
  QVERIFY(QApplication::palette().color(QPalette::Window) != desktopWindow);
  skin->setChecked(false);
  QCOMPARE(QString(QApplication::style()->metaObject()->className()), desktopStyle);
  QCOMPARE(QApplication::palette().color(QPalette::Window), desktopWindow);

  window->AddLinks({{"http://127.0.0.1:1/a.bin", "", ""}, {"http://127.0.0.1:1/b.bin", "", ""}});
  TTasksPage* page = window->TasksPage();
  window->Pages()->setCurrentWidget(page);
  page->SelectRow(0);
  window->ListViewDblClick();
  auto* limit = Control<QSpinBox>(*window, "edtJobLimit");
  QVERIFY(limit->isEnabled());
  limit->setValue(64);
  QCOMPARE(page->RowItem(0)->SpeedLimit(), std::int64_t{64 * 1024});
  QCOMPARE(page->RowItem(1)->SpeedLimit(), std::int64_t{0});
  // The field shows each job's own limit.
  window->Pages()->setCurrentWidget(page);
  page->SelectRow(1);
  window->ListViewDblClick();
  QCOMPARE(limit->value(), 0);
  QCOMPARE(limit->text(), QStringLiteral("default"));

  // The list reads in the desktop's font, its rows as tall as the font needs; the skin's
  // font while the skin is on, the desktop's again once it is off.
  const QFont desktopFont = QApplication::font();
  QFont large = desktopFont;
  large.setPixelSize(24);
  QApplication::setFont(large);  // as a desktop with a large font would start the window
  page->FollowApplicationFont();
  QCOMPARE(page->ListView->font().pixelSize(), 24);
  QVERIFY(page->ListView->rowHeight(0) >= QFontMetrics(large).height());
  skin->setChecked(true);
  QCOMPARE(page->ListView->font().pixelSize(), 11);
  skin->setChecked(false);
  QCOMPARE(page->ListView->font().pixelSize(), 24);
  QApplication::setFont(desktopFont);
  page->FollowApplicationFont();

  // The skin choice is kept with the window's other preferences.
  skin->setChecked(true);
  window.reset();
  QVERIFY(TWindowGeometry::Read().DarkSkin);
  RemoveSkin(*qApp);
}

QTEST_MAIN(ListManagementTest)
#include "list_management_test.moc"
