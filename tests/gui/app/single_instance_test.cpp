// One window per session: a second start hands its links to the window that owns the bus
// name, over a private bus daemon started for the test; without such a window, or without a
// bus, the second start opens its own window.
#include "app/single_instance.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void ASecondStartHandsItsLinksToTheFirst_data();
  void ASecondStartHandsItsLinksToTheFirst();

 private:
  QProcess FDaemon;
  QString FAddress;
};

void SingleInstanceTest::initTestCase() {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
  FDaemon.start(daemon, {"--session", "--nofork", "--print-address=1"});
  QVERIFY(FDaemon.waitForStarted());
  QVERIFY(FDaemon.waitForReadyRead(10000));
  FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
  QVERIFY(!FAddress.isEmpty());
}

void SingleInstanceTest::cleanupTestCase() {
  if (FDaemon.state() == QProcess::NotRunning) return;
  FDaemon.terminate();
  FDaemon.waitForFinished(5000);
}

void SingleInstanceTest::ASecondStartHandsItsLinksToTheFirst_data() {
  QTest::addColumn<bool>("firstServes");
  QTest::addColumn<bool>("secondHasBus");
  QTest::addColumn<bool>("handedOver");
  QTest::newRow("a window runs") << true << true << true;
  QTest::newRow("no window runs") << false << true << false;
  QTest::newRow("no session bus") << true << false << false;
}

void SingleInstanceTest::ASecondStartHandsItsLinksToTheFirst() {
  QFETCH(bool, firstServes);
  QFETCH(bool, secondHasBus);
  QFETCH(bool, handedOver);
  static int round = 0;
  ++round;
  const QString firstName = QStringLiteral("first%1").arg(round);
  const QString secondName = QStringLiteral("second%1").arg(round);
  QStringList received;
  {
    auto first =
        std::make_unique<TSingleInstance>(QDBusConnection::connectToBus(FAddress, firstName));
    if (firstServes) {
      QVERIFY(first->Serve([&received](const QStringList& ATexts) { received << ATexts; }));
    }
    QDBusConnection secondBus =
        secondHasBus
            ? QDBusConnection::connectToBus(FAddress, secondName)
            : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), secondName);
    TSingleInstance second(secondBus);
    const QStringList texts{"http://127.0.0.1:9/a.bin", "ftp://127.0.0.1:9/b.bin"};
    QCOMPARE(second.HandOver(texts), handedOver);
    QCOMPARE(received, handedOver ? texts : QStringList());
    // The name is taken by the first window only: a second one cannot serve it as well.
    if (firstServes && secondHasBus) QVERIFY(!second.Serve(nullptr));
  }
  QDBusConnection::disconnectFromBus(firstName);
  QDBusConnection::disconnectFromBus(secondName);
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
