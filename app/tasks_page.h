// Page "Downloading Files": the job list with one row per engine job, in the engine's list
// order, and the buttons below it. A row's first cell carries its job; everything a row shows
// is read from the job when an event arrives, and the "Progress" cells are painted by the
// window's progress bar (TJobListDelegate).
//
// Main thread only. The page writes cells; deciding when is the window's business.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include <QWidget>

#include "engine/foundation/process_status.h"

class QMimeData;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TAnchors;
class TclDownLoadItem;
class TclDownLoadList;
class TclInternetItem;
class TclProgressBar;
class TclResourceStateList;

class TTasksPage : public QWidget {
 public:
  enum TColumn {
    colURL,
    colName,
    colProceed,
    colSpeed,
    colElapsed,
    colRemained,
    colStatus,
    colProgress
  };
  static constexpr int ColumnCount = 8;

  // Adds itself to APages as "Downloading Files" before it makes its controls, so they take
  // the window's font from the start.
  TTasksPage(TclProgressBar* AProgressBar, QTabWidget* APages);

  QTableWidget* ListView;
  QWidget* Panel2;
  QPushButton* btnBatchAdd;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnDownLoad;
  QPushButton* btnStop;

  // How the page's controls follow the window's growth: the list grows in the page's layout,
  // the buttons below it keep to the right edge.
  void AnchorControls(TAnchors& AAnchors);

  // Raised for a double click anywhere on the list, with the row under the pointer (-1 for
  // none).
  std::function<void(int ARow)> OnListDblClick;
  // Raised when text or URLs are dropped on the list.
  std::function<void(const QMimeData* AData)> OnDrop;

  // Rebuilds every row from the list; each row then reads "Ready", whatever its job did last,
  // and a job with ranges (progress restored from its partial file) shows its figures.
  void RefreshList(const TclDownLoadList* AList);
  // Appends a row for the job: its caption, empty figures, status "Ready". Returns its index.
  int AddItemRow(TclDownLoadItem* AItem);
  // The first row whose job is AItem, or -1. Every engine event looks its row up: the row a job
  // was last found in is tried first, so a long list is not scanned per event.
  int FindRow(const TclInternetItem* AItem) const;
  TclDownLoadItem* RowItem(int ARow) const;
  int RowCount() const;
  // The job of the selected row (the first one when several are selected), or null.
  TclDownLoadItem* SelectedItem() const;
  int SelectedRow() const;
  // The jobs of every selected row, in row order.
  std::vector<TclDownLoadItem*> SelectedItems() const;
  // Selects only this row and makes it the current one.
  void SelectRow(int ARow);
  // No row selected and no current row, so no key or click acts on a row by accident.
  void ClearSelection();
  void DeleteRow(int ARow);
  QString CellText(int ARow, TColumn AColumn) const;
  // The URL cell shows AUrl (password masked); the name cell follows the row's job.
  void SetRowCaption(int ARow, const QString& AUrl);
  // The name cell: the job's file name (from its target, else from its URL) and, when known,
  // its size: "report.pdf (1.20 Mb)".
  void ShowName(int ARow);

  // The status of a job whose download the user skipped on the file-exists question.
  static constexpr const char* SkippedText = "Skipped";

  // The row's status cell gets the status word.
  void ShowStatus(int ARow, TclProcessStatus AStatus);
  // The job's last result as the stored list keeps it: status, the size it held when no range
  // shows it, and when it ended (with a failure's error) in the status cell's tooltip.
  void ShowLastResult(int ARow, const TclDownLoadItem* AItem);
  // Adds what the job's digest check found ("Verified (SHA256SUMS)") to the status cell's
  // tooltip; nothing when no digest was checked.
  void ShowVerification(int ARow, const TclDownLoadItem* AItem);
  // The status cell reads SkippedText; speed and remaining time are emptied.
  void ShowSkipped(int ARow);
  // The row's figures: bytes done, speed, elapsed and remaining time of the range list; a
  // figure with nothing behind it yet (no byte counted in this run, no remaining time known)
  // is left empty.
  void ShowProgress(int ARow, const TclResourceStateList* AState);
  // Empties the speed and remaining-time cells of a job that no longer runs.
  void ClearRates(int ARow);
  // The columns' widths before the user changes them: wide enough for their longest usual
  // text ("1,023.99 Kb/s", "1 h 59 m 59 s") in the list's font, never narrower than the
  // classic layout's. The URL column takes the rest of the list's width.
  std::vector<int> DefaultColumnWidths() const;
  // Marks every row's progress cell for repainting (drawn at the next paint, not now).
  void InvalidateProgressCells();

  // Enables "Delete" and "DownLoad" when the selected jobs are idle, "Stop" when they are busy
  // (for one selected job: idle, busy).
  void UpdateControls();
  // The job list reads in the application's font, which is the desktop's unless the user
  // picked the skin; its rows grow with the font. The pages' fixed fields keep the window's.
  // Called when the page is made and when the skin is picked or dropped.
  void FollowApplicationFont();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void SetCellText(int ARow, TColumn AColumn, const QString& AText);
  // The row each job was last found in; checked before use, so moved rows are found again.
  mutable std::unordered_map<const TclInternetItem*, int> FRowHints;
  // The progress cell's text for assistive technology: "45 %".
  void SetProgressText(int ARow, int APercent);
};
