/*
 * A QTimer started in the constructor calls RefreshRunningRows every 250 ms for the clock's whole
 * life. Each tick is skipped while quiet or while the engine is idle, and otherwise recomputes and
 * redraws only the rows of busy jobs in psProcess.
 */
#include "app/row_clock.h"

#include <QTimer>

#include "app/tasks_page.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"

TRowClock::TRowClock(TclMultiDownLoader* AEngine, TTasksPage* APage, std::function<bool()> AQuiet,
                     QObject* AParent)
    : QObject(AParent),
      FEngine(AEngine),
      FPage(APage),
      FQuiet(std::move(AQuiet)),
      FTimer(new QTimer(this)) {
  FTimer->setInterval(IntervalMs);
  connect(FTimer, &QTimer::timeout, this, [this] { RefreshRunningRows(); });
  FTimer->start();
}

void TRowClock::RefreshRunningRows() {
  if ((FQuiet && FQuiet()) || !FEngine->IsBusy()) return;
  TclDownLoadList* list = FEngine->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    if (!item->IsBusy() || item->LastStatus() != psProcess) continue;
    const int row = FPage->FindRow(item);
    if (row < 0) continue;
    // Statistics are refreshed only for jobs with a row shown, so jobs without one cost nothing.
    item->ResourceState()->RefreshStatistic();
    FPage->ShowProgress(row, item->ResourceState());
  }
}
