// The window's key bindings beyond the buttons' mnemonics. On the job list: Delete, Enter
// (the details) and Ctrl+V (the clipboard's links). Anywhere in the window: Ctrl+N (a new
// job) and the page switching, round the pages: Ctrl+Tab or Ctrl+PgDown to the next,
// Ctrl+Shift+Tab or Ctrl+PgUp to the previous. Ctrl+Shift+Tab may arrive as Tab (not
// Backtab) with Ctrl and Shift, which no standard binding matches: the list, which moves its
// current cell on Tab keys, would take it; a filter on the list turns it into a page step.
//
// Main thread only. The shortcuts are children of the widgets they are bound on.
#pragma once

#include <functional>

class QTabWidget;
class QTableWidget;
class QWidget;

struct TWindowKeyActions {
  std::function<void()> Delete;
  std::function<void()> Open;
  std::function<void()> Paste;
  std::function<void()> AddNew;
};

void BindWindowKeys(QWidget* AWindow, QTabWidget* APages, QTableWidget* AList,
                    const TWindowKeyActions& AActions);
