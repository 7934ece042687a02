// The job list's management around the "Downloading Files" page: a tool row above the list
// (a text filter, a state filter, "Move up" / "Move down", "Start all", "Stop all", "Remove
// finished"), sorting by a click on a column header, and the status line beside "Exit" with
// the jobs running, waiting, done and failed and their total speed; while anything runs the
// window's title starts with the overall progress.
//
// The list shows the jobs in the engine's list order, and that order is the order in which
// waiting jobs start (the engine's QueueInListOrder): moving or sorting rows moves the jobs
// in the engine's list, so the next start and the stored list follow what the user sees.
// The filter only hides rows; a row added while a filter is set stays visible until the
// filter changes or its job changes state.
//
// Main thread only. The engine, the page and the panel outlive the manager (the window owns
// them all).
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/batch_list.h"
#include "app/job_filter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class TAnchors;
class TTasksPage;
class TclDownLoadItem;
class TclMultiDownLoader;

// What the manager asks of the window.
struct TListActions {
  // Starts one job as "DownLoad" does.
  std::function<void(TclDownLoadItem* AItem)> Start;
  // Removes one job and its row.
  std::function<void(TclDownLoadItem* AItem)> Remove;
  // The jobs or their order changed: the store is written and the buttons updated.
  std::function<void()> Changed;
  // Tells that the links AUrls are in the list already; true when the user wants their jobs
  // selected.
  std::function<bool(const QStringList& AUrls)> AskSelectExisting;
};

class TListManager : public QObject {
 public:
  static constexpr int StatusIntervalMs = 500;

  // Puts the tool row above APage's list and the status line into AStatusPanel (right of
  // its first 100 pixels); AWindow's title gets the progress.
  TListManager(TclMultiDownLoader* AEngine, TTasksPage* APage, QWidget* AStatusPanel,
               QWidget* AWindow, TListActions AActions);

  QLineEdit* edtFilter;
  QComboBox* cmbState;
  QPushButton* btnMoveUp;
  QPushButton* btnMoveDown;
  QPushButton* btnStartAll;
  QPushButton* btnStopAll;
  QPushButton* btnRemoveFinished;
  QLabel* lblStatus;

  // The status line widens with the window.
  void AnchorControls(TAnchors& AAnchors);

  TJobFilter Filter() const;
  // Shows and hides every row by the filter.
  void ApplyFilter();
  // A job's state may have changed: its row is shown or hidden by the filter (when one is
  // set) and the status line is brought up to date soon.
  void JobChanged(int ARow);
  // Brings the status line and the title up to date now.
  void RefreshStatus();

  // Starts every idle job that is not done, in list order.
  void StartAll();
  void StopAll();
  // Removes the jobs whose download is done (their files stay).
  void RemoveFinished();
  // Moves the selected rows (and their jobs) one shown row up (ADelta -1) or down (+1).
  void MoveSelected(int ADelta);
  // Sorts the list by the column's figures or text; a second click on the same column
  // reverses the order.
  void SortBy(int AColumn);
  // The links no job has yet, in their order (a link given twice is taken once). When some
  // are in the list already the user is told so and may have their jobs selected.
  std::vector<TBatchLink> NewLinks(const std::vector<TBatchLink>& ALinks);
  // The URL typed into AItem, the job "Add New..." made, against the other jobs: when another
  // job has it the user is told so and may have that job selected instead, which removes
  // AItem. True when AItem stays (its link is new, or the user keeps it as typed).
  bool KeepTypedLink(TclDownLoadItem* AItem);
  // Enables the move buttons for a selection that can move.
  void UpdateControls();

 private:
  void BuildTools();
  // Puts the rows (and the engine's jobs) in AOrder, a permutation of the present rows.
  void Reorder(const std::vector<TclDownLoadItem*>& AOrder);
  void ScheduleStatus();
  // Selects the rows of AItems (showing any the filter hides), the first one current.
  void SelectJobs(const std::vector<TclDownLoadItem*>& AItems);

  TclMultiDownLoader* FEngine;
  TTasksPage* FPage;
  QWidget* FWindow;
  TListActions FActions;
  QString FBaseTitle;
  QTimer* FStatusTimer;
  int FSortColumn = -1;
  bool FSortDescending = false;
};
