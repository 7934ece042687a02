// The window on a desktop: it grows with its frame and remembers its size and columns, the
// keyboard reaches every job action, links come in by drop and paste, a job's end is told to
// the notification service (a fake bus here), and the job list's context menu opens, copies
// and acts (with a fake opener).
#include <QtTest>

#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>

#include "app/anchors.h"
#include "app/display_format.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

namespace {

void AddJobs(TDownLoaderTest& AWindow, const QStringList& AUrls) {
  for (const QString& url : AUrls) {
    AWindow.Engine()->DownLoadList()->Add()->SetURL(url.toStdString());
  }
  AWindow.TasksPage()->RefreshList(AWindow.Engine()->DownLoadList());
}

QStringList Captions(const TDownLoaderTest& AWindow) {
  QStringList captions;
  for (int row = 0; row < AWindow.TasksPage()->RowCount(); ++row) {
    captions << AWindow.TasksPage()->CellText(row, TTasksPage::colURL);
  }
  return captions;
}

QAction* MenuAction(QMenu* AMenu, const char* AName) {
  QAction* action = AMenu->findChild<QAction*>(QLatin1String(AName));
  if (action == nullptr) qFatal("no menu action %s", AName);
  return action;
}

}  // namespace

class WindowDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase() { QGuiApplication::clipboard()->clear(); }
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void GrowsAndRemembersItsGeometryAndColumns_data();
  void GrowsAndRemembersItsGeometryAndColumns();
  void KeyBindings_data();
  void KeyBindings();
  void LinksDroppedOrPastedBecomeJobs_data();
  void LinksDroppedOrPastedBecomeJobs();
  void AddNewTakesASingleLinkFromTheClipboard_data();
  void AddNewTakesASingleLinkFromTheClipboard();
  void AnEndedDownloadIsToldAndItsFileOffered_data();
  void AnEndedDownloadIsToldAndItsFileOffered();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

void WindowDesktopTest::initTestCase() {
  try {
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(Nginx().CaFile()));
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

void WindowDesktopTest::GrowsAndRemembersItsGeometryAndColumns_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("maximised");
  QTest::addColumn<int>("speedWidth");
  QTest::newRow("resized") << QSize(1000, 700) << false << 140;
  QTest::newRow("maximised") << QSize(900, 600) << true << 110;
}

void WindowDesktopTest::GrowsAndRemembersItsGeometryAndColumns() {
  QFETCH(QSize, size);
  QFETCH(bool, maximised);
  QFETCH(int, speedWidth);
  QSize shown;
  {
    auto window = ShowWindow(FAnswers);
    QCOMPARE(window->minimumSize(), TDownLoaderTest::BaseSize);
    window->resize(size);
    if (maximised) window->showMaximized();
    window->TasksPage()->ListView->setColumnWidth(TTasksPage::colSpeed, speedWidth);
    QVERIFY(WaitUntil([&] { return !maximised || window->isMaximized(); }));
    QCoreApplication::processEvents();
    shown = window->size();
    // The controls follow the growth: the URL field widens, the right-hand buttons move.
    const QSize growth = window->Anchors()->Growth();
    QCOMPARE(growth, shown - TDownLoaderTest::BaseSize);
    QCOMPARE(window->DetailsPage()->edtURL->width(), 667 + growth.width());
    QCOMPARE(window->DetailsPage()->btnCancel->geometry().topLeft(),
             QPoint(672 + growth.width(), 332 + growth.height()));
    QCOMPARE(window->TasksPage()->btnStop->x(), 673 + growth.width());
    // The list takes the page's height less the tool row above it.
    const int tools = Control(*window, "ListTools")->height();
    QVERIFY(window->TasksPage()->ListView->height() > 348 - tools + growth.height() - 10);
  }
  auto window = ShowWindow(FAnswers);
  QCOMPARE(window->isMaximized(), maximised);
  if (!maximised) QCOMPARE(window->size(), shown);
  QCOMPARE(window->TasksPage()->ListView->columnWidth(TTasksPage::colSpeed), speedWidth);
  // The speed column's usual text fits its default width.
  const QFontMetrics metrics(window->TasksPage()->ListView->font());
  QVERIFY(window->TasksPage()->DefaultColumnWidths()[TTasksPage::colSpeed] >
          metrics.horizontalAdvance("1,023.99 Kb/s"));
}

void WindowDesktopTest::KeyBindings_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("jobs");
  QTest::addColumn<int>("deleteQuestions");
  const int none = Qt::NoModifier;
  const int ctrl = Qt::ControlModifier;
  QTest::newRow("Delete asks, then deletes") << int(Qt::Key_Delete) << none << 0 << 1 << 1;
  QTest::newRow("Alt+D is Delete's mnemonic")
      << int(Qt::Key_D) << int(Qt::AltModifier) << 0 << 1 << 1;
  QTest::newRow("Enter shows the details") << int(Qt::Key_Return) << none << 1 << 2 << 0;
  QTest::newRow("Ctrl+N adds a job") << int(Qt::Key_N) << ctrl << 1 << 3 << 0;
  QTest::newRow("Ctrl+V adds the clipboard's links") << int(Qt::Key_V) << ctrl << 0 << 4 << 0;
  QTest::newRow("Ctrl+Tab: next page") << int(Qt::Key_Tab) << ctrl << 1 << 2 << 0;
  QTest::newRow("Ctrl+PgDown: next page") << int(Qt::Key_PageDown) << ctrl << 1 << 2 << 0;
  QTest::newRow("Ctrl+Shift+Tab: previous page")
      << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier) << 2 << 2 << 0;
  QTest::newRow("Ctrl+PgUp: previous page") << int(Qt::Key_PageUp) << ctrl << 2 << 2 << 0;
  // Some platforms send Ctrl+Shift+Tab as Tab with both modifiers, which the list would take.
  QTest::newRow("Ctrl+Shift+Tab sent as Tab: previous page")
      << int(Qt::Key_Tab) << int(Qt::ControlModifier | Qt::ShiftModifier) << 2 << 2 << 0;
}

void WindowDesktopTest::KeyBindings() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, page);
  QFETCH(int, jobs);
  QFETCH(int, deleteQuestions);
  auto window = ShowWindow(FAnswers);
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  AddJobs(*window, {"http://127.0.0.1:9/a.bin", "http://127.0.0.1:9/b.bin"});
  window->TasksPage()->SelectRow(0);
  QTableWidget* list = window->TasksPage()->ListView;
  list->setFocus();
  // The tab order starts on the page: the list has the focus, not "Exit".
  QCOMPARE(QApplication::focusWidget(), list);
  QGuiApplication::clipboard()->setText("http://127.0.0.1:9/c.bin\nhttp://127.0.0.1:9/d.bin");

  QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  // A mnemonic clicks its button after a short animation.
  QTRY_COMPARE(FAnswers.Deletions.size(), deleteQuestions);
  QCOMPARE(window->Pages()->currentIndex(), page);
  QCOMPARE(window->Engine()->DownLoadList()->Count(), jobs);
  if (key == Qt::Key_N) {
    // A new job: the caret waits in its URL field.
    QCOMPARE(QApplication::focusWidget(), window->DetailsPage()->edtURL);
  } else if (key == Qt::Key_Return) {
    QCOMPARE(window->DetailsPage()->edtURL->text(), QString("http://127.0.0.1:9/a.bin"));
  }
}

void WindowDesktopTest::LinksDroppedOrPastedBecomeJobs_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QStringList>("urls");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("captions");
  QTest::newRow("browser links")
      << "drop" << QStringList{"http://127.0.0.1:9/a.bin", "ftp://anna:secret@127.0.0.1:9/b.bin"}
      << "" << QStringList{"http://127.0.0.1:9/a.bin", "ftp://anna:***@127.0.0.1:9/b.bin"};
  QTest::newRow("text with words between the links")
      << "drop" << QStringList{}
      << "see http://127.0.0.1:9/a.bin and <ftp://127.0.0.1:9/c.bin>, not example.org or mail:x"
      << QStringList{"http://127.0.0.1:9/a.bin", "ftp://127.0.0.1:9/c.bin"};
  QTest::newRow("a text file and another file from the file manager")
      << "drop" << QStringList{"links.txt", "picture.png"} << ""
      << QStringList{"http://127.0.0.1:9/l1.bin", "http://127.0.0.1:9/l2.bin"};
  QTest::newRow("clipboard with two links")
      << "paste" << QStringList{} << "http://127.0.0.1:9/a.bin\r\nhttps://127.0.0.1:9/b.bin\n"
      << QStringList{"http://127.0.0.1:9/a.bin", "https://127.0.0.1:9/b.bin"};
  QTest::newRow("clipboard without a link")
      << "paste" << QStringList{} << "just some words" << QStringList{};
}

void WindowDesktopTest::LinksDroppedOrPastedBecomeJobs() {
  QFETCH(QString, way);
  QFETCH(QStringList, urls);
  QFETCH(QString, text);
  QFETCH(QStringList, captions);
  QTemporaryDir files;
  {
    QFile list(files.filePath("links.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("http://127.0.0.1:9/l1.bin\n\n127.0.0.1:9/l2.bin\n");
    QFile picture(files.filePath("picture.png"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("\x89PNG\r\n\x1a\nhttp://127.0.0.1:9/not-a-job\n");
  }
  auto window = ShowWindow(FAnswers);
  auto* data = new QMimeData();
  QList<QUrl> dropped;
  for (const QString& url : urls) {
    dropped << (url.contains("://") ? QUrl(url) : QUrl::fromLocalFile(files.filePath(url)));
  }
  if (!dropped.isEmpty()) data->setUrls(dropped);
  if (!text.isEmpty()) data->setText(text);
  QTableWidget* list = window->TasksPage()->ListView;
  if (way == "drop") {
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    delete data;
  } else {
    delete data;
    QGuiApplication::clipboard()->setText(text);
    window->ListViewPaste();
  }
  QCOMPARE(Captions(*window), captions);
  for (int i = 0; i < window->Engine()->DownLoadList()->Count(); ++i) {
    const TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(i);
    QCOMPARE(item->ThreadCount(), 5);
    QCOMPARE(window->TasksPage()->ListView->item(i, 0)->toolTip(), captions[i]);
    if (captions[i].contains("anna")) QCOMPARE(item->Password(), std::string("secret"));
  }
  // Nothing is selected or started by links coming in.
  QCOMPARE(window->GetSelectedItem(), static_cast<TclDownLoadItem*>(nullptr));
  QVERIFY(!window->Engine()->IsBusy());
}

void WindowDesktopTest::AddNewTakesASingleLinkFromTheClipboard_data() {
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<QString>("url");
  QTest::newRow("one link") << "  https://127.0.0.1:9/one.iso\n"
                            << "https://127.0.0.1:9/one.iso";
  QTest::newRow("two links") << "http://127.0.0.1:9/a http://127.0.0.1:9/b"
                             << "";
  QTest::newRow("no link") << "hello"
                           << "";
}

void WindowDesktopTest::AddNewTakesASingleLinkFromTheClipboard() {
  QFETCH(QString, clipboard);
  QFETCH(QString, url);
  auto window = ShowWindow(FAnswers);
  QGuiApplication::clipboard()->setText(clipboard);
  Click(*window, "btnAdd");
  QCOMPARE(window->DetailsPage()->edtURL->text(), url);
  QCOMPARE(QString::fromStdString(window->GetSelectedItem()->URL()), url);
  // The link was the program's suggestion, not the user's edit: "Cancel" still discards.
  QVERIFY(window->DetailsPage()->btnCancel->isEnabled());
  Click(*window, "btnCancel");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 0);
}

void WindowDesktopTest::AnEndedDownloadIsToldAndItsFileOffered_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("infoOnly");
  QTest::addColumn<QString>("summary");
  QTest::newRow("done") << "/files/f20000" << false << "Done";
  QTest::newRow("failed") << "/files/missing.bin" << false << "Failed";
  QTest::newRow("Get Info tells nothing") << "/files/f20000" << true << "";
}

void WindowDesktopTest::AnEndedDownloadIsToldAndItsFileOffered() {
  QFETCH(QString, path);
  QFETCH(bool, infoOnly);
  QFETCH(QString, summary);
  auto window = ShowWindow(FAnswers);
  const QString url = QString::fromStdString(Nginx().HttpUrl(path.toStdString()));
  AddJobs(*window, {url});
  TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
  window->TasksPage()->SelectRow(0);
  if (infoOnly) {
    window->Pages()->setCurrentWidget(window->DetailsPage());
    Click(*window, "btnGetInfo");
    window->Pages()->setCurrentWidget(window->TasksPage());
  } else {
    Click(*window, "btnDownLoad");
  }
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  const QString fileName = QFileInfo(QString::fromStdString(item->LocalFile())).fileName();

  if (summary.isEmpty()) {
    QVERIFY(FAnswers.Notifications.isEmpty());
  } else {
    QCOMPARE(FAnswers.Notifications.size(), 1);
    const QVariantList& notify = FAnswers.Notifications[0];
    QCOMPARE(notify.size(), 8);
    QCOMPARE(notify[0].toString(), QString("Quillet"));
    QCOMPARE(notify[1].toUInt(), 0u);
    QCOMPARE(notify[2].toString(), QString("quillet"));
    QCOMPARE(notify[3].toString(), summary);
    QVERIFY2(notify[4].toString().startsWith(fileName), qPrintable(notify[4].toString()));
    QCOMPARE(notify[5].toStringList(), QStringList());
    QCOMPARE(notify[6].toMap().value("desktop-entry").toString(), QString("quillet"));
    QCOMPARE(notify[7].toInt(), -1);
  }
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colSpeed), QString());

  // The context menu: open the finished file or its folder, copy the URL, act on the job.
  window->TasksPage()->SelectRow(0);
  std::unique_ptr<QMenu> menu(window->JobMenu());
  const bool done = summary == "Done";
  QCOMPARE(MenuAction(menu.get(), "actOpenFile")->isEnabled(), done);
  QVERIFY(MenuAction(menu.get(), "actOpenFolder")->isEnabled());
  QVERIFY(MenuAction(menu.get(), "actDownLoad")->isEnabled());
  QVERIFY(!MenuAction(menu.get(), "actStop")->isEnabled());
  MenuAction(menu.get(), "actOpenFolder")->trigger();
  QCOMPARE(FAnswers.OpenedDocuments, QStringList{FFolders.Downloads()});
  MenuAction(menu.get(), "actCopyURL")->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), url);
  // A double click opens a finished file; on any other job it shows the details.
  window->ListViewRowDblClick(0);
  if (done) {
    QCOMPARE(FAnswers.OpenedDocuments.last(), QString::fromStdString(item->LocalFile()));
    QCOMPARE(window->Pages()->currentWidget(), window->TasksPage());
  } else {
    QCOMPARE(window->Pages()->currentWidget(), window->DetailsPage());
    window->Pages()->setCurrentWidget(window->TasksPage());
  }
  MenuAction(menu.get(), "actDelete")->trigger();
  QCOMPARE(FAnswers.Deletions, QList<QStringList>{{fileName}});
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 0);
}

QTEST_MAIN(WindowDesktopTest)
#include "window_desktop_test.moc"
