// The context menu of the job list: "Open File", "Open Containing Folder", "Copy URL",
// "DownLoad", "Stop" and "Delete" for the selected jobs. Opening goes through the window's
// document opener (the desktop's default program); the job actions run the window's button
// handlers, enabled as the buttons are.
//
// Main thread only.
#pragma once

#include <functional>
#include <vector>

#include <QString>

class QMenu;
class QWidget;
class TclDownLoadItem;

struct TJobMenuActions {
  std::function<void(const QString& APath)> Open;
  std::function<void()> DownLoad;
  std::function<void()> Stop;
  std::function<void()> Delete;
  bool CanDownLoad = false;
  bool CanStop = false;
  bool CanDelete = false;
};

// A menu for AItems (owned by AParent); its actions are named actOpenFile, actOpenFolder,
// actCopyURL, actDownLoad, actStop and actDelete.
QMenu* BuildJobMenu(const std::vector<TclDownLoadItem*>& AItems, const TJobMenuActions& AActions,
                    QWidget* AParent);

// The finished file of a job, when it has one on disk (Done, or Done with warnings); else
// empty.
QString FinishedFile(const TclDownLoadItem* AItem);
