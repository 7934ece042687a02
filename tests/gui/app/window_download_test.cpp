// Real downloads started from the window against the test nginx on loopback: a job runs to
// "Done" with its row filled and its file byte-exact; a busy job enables only "Stop"; closing
// during a download asks, and either keeps it running or stops, drains, closes and saves.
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
  void ClosingDuringADownload();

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

void DownloadTest::ClosingDuringADownload() {
  const std::string path = Nginx().AddFile("closing.bin", 2 << 20);
  const std::string url = Nginx().HttpUrl("/slow" + path.substr(6));
  {
    auto window = ShowWindow(FAnswers);
    TclDownLoadItem* item = StartFromTheWindow(*window, url, 3);
    QVERIFY(WaitUntil([&] { return item->ResourceState()->BytesProceed() > 0; }));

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
  // The window wrote the job list when it went; a new window reads it back.
  auto window = ShowWindow(FAnswers);
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
  QCOMPARE(window->Engine()->DownLoadList()->Items(0)->URL(), url);
  QCOMPARE(window->TasksPage()->RowCount(), 1);
  QCOMPARE(window->TasksPage()->CellText(0, TTasksPage::colStatus), QString("Ready"));
}

QTEST_MAIN(DownloadTest)
#include "window_download_test.moc"
