// The program on a terminal: --help and --version answer without any display (no display
// server, no platform chosen), and an argument that is not a link is told on the terminal.
#include <QtTest>

#include <unistd.h>
#include <QProcess>

#include "rpc/job_list_owner.h"
#include "window_harness.h"

namespace {

QString ProgramPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/quillet");
}

// The environment of a terminal without a display; the stores are the test's.
QProcessEnvironment NoDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
    environment.remove(QLatin1String(name));
  }
  return environment;
}

}  // namespace

class MainTest : public QObject {
  Q_OBJECT

 private slots:
  void TerminalOptionsNeedNoDisplay_data();
  void TerminalOptionsNeedNoDisplay();
  void AnArgumentThatIsNoLinkIsTold();
  void AHeadlessHostHoldingTheListKeepsTheWindowFromStarting();

 private:
  TTestUserFolders FFolders;
};

void MainTest::TerminalOptionsNeedNoDisplay_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QString>("answer");
  QTest::newRow("--help") << "--help"
                          << "[URL...]";
  QTest::newRow("-h") << "-h"
                      << "Usage:";
  QTest::newRow("--version") << "--version"
                             << "Quillet " QUILLET_VERSION;
}

void MainTest::TerminalOptionsNeedNoDisplay() {
  QFETCH(QString, option);
  QFETCH(QString, answer);
  QProcess program;
  program.setProcessEnvironment(NoDisplay());
  program.start(ProgramPath(), {option});
  QVERIFY(program.waitForFinished(60000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
  QVERIFY2(out.contains(answer), qPrintable(out));
}

void MainTest::AnArgumentThatIsNoLinkIsTold() {
  // With a display (offscreen) and no session bus, the program opens its own window after
  // telling the argument; the test ends it once the line is there.
  QProcessEnvironment environment = NoDisplay();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(ProgramPath(), {"notalink"});
  QVERIFY(program.waitForStarted());
  QByteArray said;
  QVERIFY(WaitUntil(
      [&] {
        said += program.readAllStandardError();
        return said.contains("notalink") || program.state() == QProcess::NotRunning;
      },
      60000));
  program.kill();
  program.waitForFinished();
  QVERIFY2(said.contains("quillet: not an http, https or ftp link: notalink"), said.constData());
}

void MainTest::AHeadlessHostHoldingTheListKeepsTheWindowFromStarting() {
  // The test process holds the job list as a headless host does; the program tells who holds
  // it on standard error, then in a message box (which stays until closed: the test ends it).
  TJobListOwner host;
  std::string why;
  QVERIFY2(host.Acquire(TJobListOwnerKind::Headless, why), why.c_str());
  host.SetPort(6899);
  QProcessEnvironment environment = NoDisplay();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(ProgramPath(), {});
  QVERIFY(program.waitForStarted());
  QByteArray said;
  QVERIFY(WaitUntil(
      [&] {
        said += program.readAllStandardError();
        return said.contains("port 6899") || program.state() == QProcess::NotRunning;
      },
      60000));
  program.kill();
  program.waitForFinished();
  const QByteArray expected = "quillet: Another Quillet (a headless quillet-cli --rpc, pid " +
                              QByteArray::number(static_cast<int>(getpid())) +
                              ") holds your job list and serves it on port 6899";
  QVERIFY2(said.contains(expected), said.constData());
}

QTEST_MAIN(MainTest)
#include "main_test.moc"
