// The job list in the store while the window runs: a window killed with SIGKILL (a child
// process running this program) loses neither an unstarted job added after it opened nor a
// running download, which a new window lists with the progress its partial file holds; a
// partial file with its resume record but no job is listed back at start; the command line's
// jobs stored meanwhile are kept by the window's writes.
#include <QtTest>

#include <QProcess>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/job_list_saver.h"
#include "engine/manager/resource_state_list.h"
#include "engine/manager/resume_record.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

namespace {

// The child's part: the stores are the parent's (passed in QUILLET_TEST_*), the window adds
// an unstarted job and starts a slow download, says "ready" once both are stored, and waits
// for its kill.
const char* const ChildVariable = "QUILLET_TEST_KILLED_WINDOW";

[[noreturn]] void RunChild(const QString& AUrlToStart) {
  // The kill leaves no destructor to remove the sandbox this process made for itself (its
  // config folder's parent); it goes now, unused.
  std::filesystem::remove_all(
      std::filesystem::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()).parent_path());
  qputenv("XDG_CONFIG_HOME", qgetenv("QUILLET_TEST_CONFIG"));
  qputenv("XDG_DATA_HOME", qgetenv("QUILLET_TEST_DATA"));
  qputenv("XDG_DOWNLOAD_DIR", qgetenv("QUILLET_TEST_DOWNLOADS"));
  TDialogAnswers answers;
  auto window = ShowWindow(answers);
  window->AddLinks({{"http://127.0.0.1:9/unstarted.bin", "", ""}});
  window->AddLinks({{AUrlToStart.toStdString(), "", ""}});
  TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(1);
  window->TasksPage()->SelectRow(1);
  Click(*window, "btnDownLoad");
  // Ready once the resume record counts some bytes and no write of the list is pending.
  const bool ready = WaitUntil([&] {
    const std::optional<TclResumeRecord> record = TclResumeRecord::Read(item->ResumeRecordFile());
    if (!record) return false;
    std::int64_t written = 0;
    for (const TclResumeRange& range : record->Ranges) written += range.BytesWritten;
    return written > 0 && !window->JobListSaver()->Pending();
  });
  std::printf("%s\n", ready ? "ready" : "timed out");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

class WindowStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void AKilledWindowLosesNoJob();
  void APartialFileWithoutAJobIsListedBack();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

void WindowStoreTest::initTestCase() {
  // The child uses the parent's servers; it starts none of its own.
  if (qEnvironmentVariableIsSet(ChildVariable)) {
    RunChild(QString::fromUtf8(qgetenv(ChildVariable)));
  }
  try {
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(Nginx().CaFile()));
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

void WindowStoreTest::AKilledWindowLosesNoJob() {
  const std::string path = Nginx().AddFile("killed.bin", 2 << 20);
  const std::string url = Nginx().HttpUrl("/slow" + path.substr(6));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(ChildVariable, QString::fromStdString(url));
  environment.insert("QUILLET_TEST_CONFIG", qEnvironmentVariable("XDG_CONFIG_HOME"));
  environment.insert("QUILLET_TEST_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
  environment.insert("QUILLET_TEST_DOWNLOADS", FFolders.Downloads());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {"AKilledWindowLosesNoJob"});
  QVERIFY(child.waitForStarted());
  // The child's test library writes its own lines first.
  QByteArray said;
  QVERIFY(WaitUntil(
      [&] {
        while (child.canReadLine()) {
          said = child.readLine().trimmed();
          if (said == "ready" || said == "timed out") return true;
        }
        return child.state() == QProcess::NotRunning;
      },
      120000));
  QCOMPARE(said, QByteArray("ready"));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  QVERIFY(child.waitForFinished());
  QCOMPARE(child.exitStatus(), QProcess::CrashExit);

  auto window = ShowWindow(FAnswers);
  TclDownLoadList* list = window->Engine()->DownLoadList();
  QCOMPARE(list->Count(), 2);
  QCOMPARE(list->Items(0)->URL(), std::string("http://127.0.0.1:9/unstarted.bin"));
  QCOMPARE(list->Items(1)->URL(), url);
  QCOMPARE(window->TasksPage()->RowCount(), 2);
  // The download's row shows what its partial file holds; DownLoad would go on from there.
  QVERIFY(list->Items(1)->HasPartialFile());
  QVERIFY(list->Items(1)->ResourceState()->BytesProceed() > 0);
}

void WindowStoreTest::APartialFileWithoutAJobIsListedBack() {
  const QString target = FFolders.Downloads() + "/orphan.bin";
  TclResumeRecord record;
  record.URL = Nginx().HttpUrl("/files/f20000");
  record.Size = 20000;
  record.Ranges.push_back({0, 20000, 5000});
  record.Write(ResumeRecordName(target.toStdString()));
  QFile partial(QString::fromStdString(PartialFileName(target.toStdString())));
  QVERIFY(partial.open(QIODevice::WriteOnly));
  partial.write(QByteArray(5000, 'x'));
  partial.close();
  // A partial file without a readable record is not a download to list.
  QFile stray(FFolders.Downloads() + "/stray.bin.part");
  QVERIFY(stray.open(QIODevice::WriteOnly));
  stray.close();

  {
    auto window = ShowWindow(FAnswers);
    QCOMPARE(window->TasksPage()->RowCount(), 1);
    TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
    QCOMPARE(item->URL(), record.URL);
    QCOMPARE(QString::fromStdString(item->LocalFile()), target);
  }
  // Listed once: the next start finds its job in the store.
  auto window = ShowWindow(FAnswers);
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
}

QTEST_MAIN(WindowStoreTest)
#include "window_store_test.moc"
