#include "controls/progress_bar_notifier.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <memory>

#include "controls/progress_bar.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"

// The bar bound to a real download manager: range-list changes of any job reach the bar,
// which follows the last such job, and the bar lets go of the control in every order of
// destruction.
class ProgressBarNotifierTest : public QObject {
  Q_OBJECT

 private:
  TclMultiDownLoader* FLoader = nullptr;
  std::unique_ptr<QWidget> FWindow;
  TclProgressBar* FBar = nullptr;  // a child of FWindow
  int FChanges = 0;

  // The colour near the right end of the total bar as the shown bar paints itself.
  QColor PaintedTotalEnd() { return FBar->grab().toImage().pixelColor(140, 2); }

 private slots:
  void init() {
    FLoader = new TclMultiDownLoader(nullptr);
    FWindow = std::make_unique<QWidget>();
    FBar = new TclProgressBar(FWindow.get());
    FBar->setGeometry(0, 0, 150, 16);
    FBar->SetStyle(dsFlat);
    FChanges = 0;
    FBar->OnChanged = [this](TclProgressBar*) { ++FChanges; };
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
  }
  void cleanup() {
    delete FBar;
    FBar = nullptr;
    FWindow.reset();
    TComponent::Free(FLoader);
    FLoader = nullptr;
  }

  void followsTheLastChangedJob();
  void deletedJobIsForgotten();
  void rebindingMovesTheNotifier();
  void destroyedControlLeavesBarUsable();
  void destroyedBarLeavesControl();
};

void ProgressBarNotifierTest::followsTheLastChangedJob() {
  TclDownLoadItem* first = FLoader->DownLoadList()->Add();
  TclDownLoadItem* second = FLoader->DownLoadList()->Add();
  FBar->SetInternetControl(FLoader);
  QCOMPARE(FBar->InternetControl(), FLoader);
  QCOMPARE(FLoader->NotifierCount(), 1);
  FBar->SetInternetControl(FLoader);  // the same control: nothing happens
  QCOMPARE(FLoader->NotifierCount(), 1);

  first->ResourceState()->Init(2, 1000);
  QVERIFY(FChanges > 0);
  const int afterFirst = FChanges;
  second->ResourceState()->Init(1, 300);
  QVERIFY(FChanges > afterFirst);

  // The bar paints the last changed job: the second one done, then the first barely begun.
  second->ResourceState()->UpdateProceed(second->ResourceState()->Items(0), 300);
  QCOMPARE(PaintedTotalEnd(), QColor(0, 128, 0));
  first->ResourceState()->UpdateProceed(first->ResourceState()->Items(0), 10);
  QCOMPARE(PaintedTotalEnd(), QColor(255, 255, 255));
}

void ProgressBarNotifierTest::deletedJobIsForgotten() {
  TclDownLoadItem* item = FLoader->DownLoadList()->Add();
  FBar->SetInternetControl(FLoader);
  item->ResourceState()->Init(1, 100);
  item->ResourceState()->UpdateProceed(item->ResourceState()->Items(0), 100);
  QCOMPARE(FBar->grab().toImage().pixelColor(5, 3), QColor(0, 128, 0));
  const int changes = FChanges;

  FLoader->DownLoadList()->Delete(0);

  // A deleted job raises no change; painting afterwards no longer reaches its ranges.
  QCOMPARE(FChanges, changes);
  QCOMPARE(FBar->grab().toImage().pixelColor(5, 3), QColor(255, 255, 255));
}

void ProgressBarNotifierTest::rebindingMovesTheNotifier() {
  auto* other = new TclMultiDownLoader(nullptr);
  FBar->SetInternetControl(FLoader);
  FBar->SetInternetControl(other);
  QCOMPARE(FLoader->NotifierCount(), 0);
  QCOMPARE(other->NotifierCount(), 1);

  // The old control's changes no longer reach the bar.
  FLoader->DownLoadList()->Add()->ResourceState()->Init(1, 100);
  QCOMPARE(FChanges, 0);
  other->DownLoadList()->Add()->ResourceState()->Init(1, 100);
  QVERIFY(FChanges > 0);

  FBar->SetInternetControl(nullptr);
  QCOMPARE(other->NotifierCount(), 0);
  TComponent::Free(other);
}

void ProgressBarNotifierTest::destroyedControlLeavesBarUsable() {
  FBar->SetInternetControl(FLoader);
  FLoader->DownLoadList()->Add()->ResourceState()->Init(1, 100);
  TComponent::Free(FLoader);
  FLoader = nullptr;

  QCOMPARE(FBar->InternetControl(), nullptr);
  QCOMPARE(PaintedTotalEnd(), QColor(255, 255, 255));
  TclResourceStateList list;
  list.Init(1, 100);
  list.UpdateProceed(list.Items(0), 100);
  QImage image(150, 16, QImage::Format_RGB32);
  {
    QPainter painter(&image);
    FBar->Draw(&list, &painter, image.rect());
  }
  QCOMPARE(image.pixelColor(140, 2), QColor(0, 128, 0));
}

void ProgressBarNotifierTest::destroyedBarLeavesControl() {
  FBar->SetInternetControl(FLoader);
  delete FBar;
  FBar = nullptr;
  QCOMPARE(FLoader->NotifierCount(), 0);
  // Changes after the bar went away reach nobody.
  FLoader->DownLoadList()->Add()->ResourceState()->Init(1, 100);
}

QTEST_MAIN(ProgressBarNotifierTest)
#include "progress_bar_notifier_test.moc"
