// Page "File Info": the selected job's URL, target file, credentials, priority, thread
// count and digest (with what its last check found), the facts the server reported, the preview of
// the file's first characters and the job's error log, with the job buttons. Every edit is written
// into the job at once; while the window fills the page (FIsLoading) the change handlers write
// nothing.
//
// Main thread only.
#pragma once

#include <functional>

#include <QWidget>

#include "app/window_state.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TAnchors;
class TDownLoadComboBox;
class TclDownLoadItem;

class TDetailsPage : public QWidget {
 public:
  // ASelectedItem gives the job the page edits (null for none). Adds itself to APages as
  // "File Info" before it makes its controls.
  TDetailsPage(TWindowState& AState, std::function<TclDownLoadItem*()> ASelectedItem,
               QTabWidget* APages);

  QLineEdit* edtURL;
  QLineEdit* edtFile;
  QLineEdit* edtUser;
  QLineEdit* edtPassword;
  QLineEdit* edtPriority;  // hidden: fixes the place and tab order of FcmbPriority
  TDownLoadComboBox* FcmbPriority;
  QSpinBox* edtThreadCount;  // the edit with its up-down, 1 to 10
  // The job's own speed limit in KiB/s; 0 ("default") leaves it to the Options page's limit
  // per job.
  QSpinBox* edtJobLimit;
  // The digest the user gives for the file, "sha-256=HEX"; it decides over the server's.
  QLineEdit* edtChecksum;
  QPlainTextEdit* memInfo;
  QPlainTextEdit* memPreview;
  QPlainTextEdit* memErrors;
  QFrame* Bevel3;
  QLabel* lblPreview;
  QLabel* lblErrors;
  QPushButton* btnGetInfo;
  QPushButton* btnStop1;
  QPushButton* btnAdd1;
  QPushButton* btnDownload1;
  QPushButton* btnCancel;
  // Opens the job's request headers and referer (app/job_headers_dialog.h).
  QPushButton* btnHeaders;

  // Raised after the URL or file edit was written into the job, with that job.
  std::function<void(TclDownLoadItem* Item)> OnUrlChanged;
  // Raised after the headers dialog wrote the job's headers and referer, with that job.
  std::function<void(TclDownLoadItem* Item)> OnHeadersChanged;

  // How the page's controls follow the window's growth: the long fields widen, the
  // information and preview boxes share the new room, the log takes the rest of the height,
  // the buttons keep to the bottom (the job buttons to the bottom right).
  void AnchorControls(TAnchors& AAnchors);

  // Writes the job (or, for none, empty fields) into the controls. The caller holds
  // FIsLoading.
  void LoadItem(const TclDownLoadItem* AItem);
  // Job fields and "Get Info"/"DownLoad" for an idle job, "Stop" for a busy one, "Cancel" for
  // an idle new job.
  void UpdateControls(const TclDownLoadItem* ASelected);

  void edtURLChange();
  void edtFileChange();
  void edtUserChange();
  void edtPasswordChange();
  void cmbPriorityChange();
  void edtThreadCountChange();
  void edtJobLimitChange();
  void edtChecksumChange();
  // Opens the headers dialog for the selected job (window-modal; OK writes into the job when
  // it is still the selected one).
  void btnHeadersClick();

 private:
  // The job the field handlers may write to: null while loading or with no selection.
  TclDownLoadItem* EditedItem() const;

  TWindowState& FState;
  std::function<TclDownLoadItem*()> FSelectedItem;
};
