// The main window TDownLoaderTest: a fixed-size window with three pages (the job list, the
// selected job's details, the engine's options) over one download engine and one hidden
// progress bar that paints the list's progress cells. The window wires the engine's events to
// its pages, decides which job buttons are enabled, adds, deletes, starts and stops jobs; it
// reads the engine's settings and jobs at creation and has them written whenever the jobs
// change (TJobListSaver) and when it is destroyed.
//
// Threads: everything runs on the main thread. Worker threads reach the engine (and through
// its events the window) only by messages, which the window serves from the Qt event loop
// through TEngineMessagePump and, while it drains on close, in a loop of its own.
//
// The handlers of the engine's and the progress bar's events are in
// downloader_window_events.cpp.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QSize>
#include <QWidget>

#include "app/batch_list.h"
#include "app/window_dialogs.h"
#include "app/window_state.h"
#include "engine/foundation/process_status.h"
#include "engine/manager/multi_downloader.h"

class QMenu;
class QMimeData;
class QPushButton;
class QScrollArea;
class QTabWidget;
class TAnchors;
class TDesktopIntegration;
class TDetailsPage;
class TEngineMessagePump;
class TJobListSaver;
class TRpcHosting;
class TListManager;
class TOptionsPage;
class TTasksPage;
class TclDownLoadItem;
class TclInternetItem;
class TclMultiDownLoader;
class TclMultiInternetControl;
class TclProgressBar;
class TclResourceInfo;
class TclResourceStateItem;
class TStrings;
class TPersistent;

class TDownLoaderTest : public QWidget {
 public:
  static constexpr const char* InternetAgent = "Mozilla/4.0 (compatible; Tamberly Internet Suite)";
  // The classic layout's size: the first size and, where the screen allows, the smallest.
  static constexpr QSize BaseSize{758, 458};

  // ADialogs replaces the standard message boxes and file dialog (tests answer them).
  explicit TDownLoaderTest(TWindowDialogs ADialogs = TWindowDialogs::Standard(),
                           QWidget* AParent = nullptr);
  ~TDownLoaderTest() override;

  TclMultiDownLoader* Engine() const { return clMultiDownLoader.get(); }
  TclProgressBar* ProgressBar() const { return clProgressBar; }
  TTasksPage* TasksPage() const { return tabTasks; }
  TDetailsPage* DetailsPage() const { return tabDetails; }
  TOptionsPage* OptionsPage() const { return tabOptions; }
  QTabWidget* Pages() const { return PageControl; }
  TWindowDialogs& Dialogs() { return FDialogs; }
  const TWindowState& State() const { return FState; }

  // The job of the selected row, or null.
  TclDownLoadItem* GetSelectedItem() const;
  // Enables the job controls of the page that is showing for the selected job.
  void UpdateControls();
  // Shows a page as the program does: without the page-change handler.
  void ShowPage(QWidget* APage);

  // Adds one job for each link (as the batch add does: priority Normal, 5 threads) with its
  // row; the selection and the page stay. A link the list has already adds no job: the user
  // is told and may have its job selected. Returns how many were added.
  int AddLinks(const std::vector<TBatchLink>& ALinks);
  // The context menu for the selected jobs (owned by the window; the caller shows or
  // deletes it).
  QMenu* JobMenu();
  // Where the window's controls grow from when it is bigger than BaseSize.
  const TAnchors* Anchors() const { return FAnchors; }
  // Writes the settings and jobs to the store as they change.
  const TJobListSaver* JobListSaver() const { return FSaver; }
  // The tray, the notifications, the single-instance hand-over and opening finished files.
  TDesktopIntegration* Desktop() const { return FDesktop; }
  // The list's filter, order, bulk actions and status line.
  TListManager* ListManager() const { return FListManager; }
  // The remote-control listener and its block on the Options page.
  TRpcHosting* RpcHosting() const { return FRpc; }

  // --- Handlers ---------------------------------------------------------------------------
  void btnExitClick();
  void PageControlChange();
  void ListViewChange();
  void ListViewDblClick();
  void btnAddClick();
  void btnDeleteClick();
  void btnDownLoadClick();
  void btnStopClick();
  void btnGetInfoClick();
  void btnCancelClick();
  void btnBatchAddClick();
  // A double click on a row (or on no row, -1): a finished job's file opens, anything else
  // shows the details as ListViewDblClick does.
  void ListViewRowDblClick(int ARow);
  // Ctrl+V on the list: one job for each link on the clipboard.
  void ListViewPaste();
  // Links dropped on the list.
  void ListViewDrop(const QMimeData* AData);

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void BuildLayout();
  void ConnectControls();
  // Key bindings beyond the buttons' mnemonics: Delete, Enter, Ctrl+N, Ctrl+V, page switching.
  void BindKeys();
  // The controls that follow the window's growth, and how.
  void AnchorControls();
  // The stored size, place and column widths, or the classic size centred on the screen.
  void RestoreGeometry();
  void SaveGeometry();
  // Raised by the engine when a job's process has closed (its file committed).
  void clMultiDownLoaderProcessCompleted(TclMultiInternetControl* Sender, TclInternetItem* Item);
  // Sets (or, AHook false, clears) the window's handlers of the engine's events.
  void HookEngine(bool AHook);
  void FormCreate();
  void FormShow();
  // False when the user wants the downloads to go on; otherwise stops every job and keeps
  // serving messages until the engine is idle.
  bool FormCloseQuery();
  void FormDestroy();
  void LoadSettings();
  void SaveSettings();
  // A job was added, deleted or edited, or its state changed: the store is written soon.
  void JobsChanged();
  void ShowItemDetails(TclDownLoadItem* AItem);
  // Destroys a job after taking its row out of the list; no row is selected afterwards.
  void DeleteItem(TclDownLoadItem* AItem);
  // The jobs a job button acts on: every selected row's on the list page, the selected job
  // on the details page.
  std::vector<TclDownLoadItem*> ActedItems() const;
  // Starts one job as "DownLoad" does: it is no longer new or skipped.
  void StartItem(TclDownLoadItem* AItem);
  // Runs a control's handler, reporting what it raises in the error box.
  template <class F>
  void Handle(F&& AHandler) {
    RunHandler(FDialogs, this, std::forward<F>(AHandler));
  }

  // Engine and progress bar events.
  void clMultiDownLoaderGetResourceInfo(TclMultiInternetControl* Sender, TclInternetItem* Item,
                                        TclResourceInfo* ResourceInfo);
  // The target file exists: the user's answer decides.
  void clMultiDownLoaderFileExists(TclMultiDownLoader* Sender, const std::string& AFileName,
                                   std::string& ANewName, TclFileExistsAction& Action);
  void clMultiDownLoaderStatusChanged(TclMultiInternetControl* Sender, TclInternetItem* Item,
                                      TclProcessStatus Status);
  void clMultiDownLoaderDataItemProceed(TclMultiInternetControl* Sender, TclInternetItem* Item,
                                        TclResourceInfo* ResourceInfo,
                                        TclResourceStateItem* AStateItem, const char* Data,
                                        int Size);
  void clMultiDownLoaderDataTextProceed(TclMultiDownLoader* Sender, TclDownLoadItem* Item,
                                        TStrings* Text);
  void clMultiDownLoaderError(TclMultiInternetControl* Sender, TclInternetItem* Item,
                              const std::string& Error, int ErrorCode);
  void clMultiDownLoaderChanged(TclMultiInternetControl* Sender, TclInternetItem* Item);
  void clMultiDownLoaderIsBusyChanged(TPersistent* Sender);
  void clProgressBarChanged();

  TWindowState FState;
  TWindowDialogs FDialogs;
  std::unique_ptr<TclMultiDownLoader> clMultiDownLoader;
  TclProgressBar* clProgressBar = nullptr;
  TEngineMessagePump* FMessagePump = nullptr;
  QTabWidget* PageControl = nullptr;
  TTasksPage* tabTasks = nullptr;
  TDetailsPage* tabDetails = nullptr;
  TOptionsPage* tabOptions = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* btnExit = nullptr;
  QScrollArea* FScroller = nullptr;
  QWidget* FClient = nullptr;
  TAnchors* FAnchors = nullptr;
  TDesktopIntegration* FDesktop = nullptr;
  // Set by "Exit": the close ends the program even when closing hides the window in the tray.
  bool FExitRequested = false;
  bool FShown = false;
  // The job "Add New..." created, while "Cancel" may still discard it.
  TclDownLoadItem* FNewItem = nullptr;
  bool FIsClosing = false;
  TJobListSaver* FSaver = nullptr;
  TListManager* FListManager = nullptr;
  TRpcHosting* FRpc = nullptr;
  // Jobs whose last start the user skipped on the file-exists question; their rows read
  // "Skipped" until they start again.
  std::set<const TclInternetItem*> FSkipped;
};
