// Keeps running jobs' rows moving while their links pause between bursts: on every tick the
// speed, elapsed and remaining time of each running job are worked out again and written into
// its row, so a stalled link shows its falling average instead of frozen figures.
//
// Main thread only. The engine and the page outlive the clock (the window owns all three).
#pragma once

#include <functional>

#include <QObject>

class QTimer;
class TTasksPage;
class TclMultiDownLoader;

class TRowClock : public QObject {
 public:
  static constexpr int IntervalMs = 250;

  // AQuiet, when it holds, skips a tick (the window is closing).
  TRowClock(TclMultiDownLoader* AEngine, TTasksPage* APage, std::function<bool()> AQuiet,
            QObject* AParent);

  // One tick: refreshes the rows of the jobs that are downloading now.
  void RefreshRunningRows();

 private:
  TclMultiDownLoader* FEngine;
  TTasksPage* FPage;
  std::function<bool()> FQuiet;
  QTimer* FTimer;
};
