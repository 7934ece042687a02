// The window's desktop ties on their own: without a tray the stored "Close to Tray" choice is
// kept and closing never hides; a download's end is told once, and not at all for a job the
// window forgot (deleted); only a finished job's file is opened.
#include <QtTest>

#include "app/desktop_integration.h"
#include "app/tray_icon.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

class DesktopIntegrationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    try {
      qputenv("SSL_CERT_FILE", QByteArray::fromStdString(Nginx().CaFile()));
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
  }
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void WithoutATrayTheStoredCloseChoiceIsKept_data();
  void WithoutATrayTheStoredCloseChoiceIsKept();
  void AnEndIsToldOnceAndNotForAForgottenJob_data();
  void AnEndIsToldOnceAndNotForAForgottenJob();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

void DesktopIntegrationTest::WithoutATrayTheStoredCloseChoiceIsKept_data() {
  QTest::addColumn<bool>("stored");
  QTest::newRow("on") << true;
  QTest::newRow("off") << false;
}

void DesktopIntegrationTest::WithoutATrayTheStoredCloseChoiceIsKept() {
  QFETCH(bool, stored);
  if (TTrayIcon::Available()) QSKIP("this desktop has a tray");
  QWidget window;
  TDesktopIntegration desktop(&window, AnsweringDialogs(FAnswers), stored);
  QVERIFY(!desktop.HasTray());
  QVERIFY(!desktop.HidesOnClose());
  QCOMPARE(desktop.CloseToTray(), stored);
}

void DesktopIntegrationTest::AnEndIsToldOnceAndNotForAForgottenJob_data() {
  QTest::addColumn<bool>("forget");
  QTest::newRow("told") << false;
  QTest::newRow("forgotten") << true;
}

void DesktopIntegrationTest::AnEndIsToldOnceAndNotForAForgottenJob() {
  QFETCH(bool, forget);
  auto window = ShowWindow(FAnswers);
  TDesktopIntegration* desktop = window->Desktop();
  window->AddLinks({{Nginx().HttpUrl("/files/f20000"), "", ""}});
  TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
  QVERIFY(!desktop->OpenFinishedFile(item));
  window->TasksPage()->SelectRow(0);
  Click(*window, "btnDownLoad");
  // The process cannot end before the engine's messages are served.
  if (forget) desktop->Forget(item);
  QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
  QCOMPARE(FAnswers.Notifications.size(), forget ? 0 : 1);
  // A second report of the same end tells nothing more.
  desktop->ProcessCompleted(item);
  QCOMPARE(FAnswers.Notifications.size(), forget ? 0 : 1);
  QVERIFY(desktop->OpenFinishedFile(item));
  QCOMPARE(FAnswers.OpenedDocuments, QStringList{QString::fromStdString(item->LocalFile())});
}

QTEST_MAIN(DesktopIntegrationTest)
#include "desktop_integration_test.moc"
