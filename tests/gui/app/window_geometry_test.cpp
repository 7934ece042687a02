// The window's size against its screen: the minimum leaves room for the frame on a screen
// smaller than the classic layout (a large scale factor), and on the test's screen the framed
// window fits.
#include <QtTest>

#include <QScreen>

#include "app/window_geometry.h"
#include "window_harness.h"

class WindowGeometryTest : public QObject {
  Q_OBJECT

 private slots:
  void TheMinimumLeavesRoomForTheFrame_data();
  void TheMinimumLeavesRoomForTheFrame();
  void TheShownWindowFitsItsScreen();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

void WindowGeometryTest::TheMinimumLeavesRoomForTheFrame_data() {
  QTest::addColumn<QSize>("available");
  QTest::addColumn<QMargins>("frame");
  QTest::addColumn<QSize>("minimum");
  const QMargins frame(2, 30, 2, 2);
  QTest::newRow("large screen") << QSize(1920, 1040) << frame << TDownLoaderTest::BaseSize;
  // 1400x900 at scale 2 is 700x450, less a 24 pixel panel.
  QTest::newRow("1400x900 at scale 2") << QSize(700, 426) << frame << QSize(696, 394);
  QTest::newRow("only the height is short") << QSize(1000, 470) << frame << QSize(758, 438);
  QTest::newRow("no frame") << QSize(700, 426) << QMargins() << QSize(700, 426);
}

void WindowGeometryTest::TheMinimumLeavesRoomForTheFrame() {
  QFETCH(QSize, available);
  QFETCH(QMargins, frame);
  QFETCH(QSize, minimum);
  QCOMPARE(TWindowGeometry::MinimumSize(TDownLoaderTest::BaseSize, available, frame), minimum);
}

void WindowGeometryTest::TheShownWindowFitsItsScreen() {
  auto window = ShowWindow(FAnswers);
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  const QRect available = window->screen()->availableGeometry();
  const QMargins frame = TWindowGeometry::FrameMargins(window.get());
  const QSize framed = window->minimumSize().grownBy(frame);
  QVERIFY(framed.width() <= available.width());
  QVERIFY(framed.height() <= available.height());
  window->showMaximized();
  QVERIFY(WaitUntil([&] { return window->isMaximized(); }));
  QVERIFY(available.contains(window->frameGeometry()));
}

QTEST_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
