// The window's remote-control listener: while the window runs and the user has switched it
// on, web front ends, browser extensions and scripts drive the window's own jobs over
// JSON-RPC (rpc/rpc_host.h). The block on the Options page switches it on and off, sets the
// port, shows the secret (copyable) and makes a new one; the choice is the window's own stored
// setting (off until the user switches it on).
//
// The window owns the user's job list from its start (rpc/job_list_owner.h, taken in main), so
// no headless host serves the same list while it runs.
//
// The host answers calls when the engine's message queue wakes the main thread (the window's
// message pump serves it); a timer serves it besides, so jobs unpaused while their process was
// closing start again. After calls are answered, OnJobsChanged lets the window bring its rows
// up to date (a call may have added, removed or moved jobs).
//
// Main thread only. Destroy it before the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;
class TclDownLoadList;
class TclMultiDownLoader;
class TTasksPage;
struct TWindowState;
class TRpcHost;

// The window's stored remote-control choice.
struct TRpcWindowSettings {
  bool Enabled = false;
  int Port = 6800;

  static TRpcWindowSettings Read();
  void Write() const;
};

class TRpcHosting : public QObject {
 public:
  // Places its block on APage at ATop (the page's full width).
  TRpcHosting(TclMultiDownLoader* AEngine, QWidget* APage, int ATop);
  ~TRpcHosting() override;

  QFrame* Bevel;
  QCheckBox* chkEnabled;
  QSpinBox* edtPort;
  QLineEdit* edtSecret;  // read-only
  QPushButton* btnCopySecret;
  QPushButton* btnNewSecret;
  QLabel* lblState;  // listening, off, or why not

  // After calls were answered; the window refreshes its job rows.
  std::function<void()> OnJobsChanged;
  // The window stores its job list (aria2.saveSession); false when it could not.
  std::function<bool()> OnSaveSession;

  // Reads the stored choice into the block and listens when it is on.
  void Load();
  bool Listening() const { return FHost != nullptr; }
  // The port listened on, or 0.
  int Port() const;

  // Listens again (when the block is on), taking the stored allowances anew.
  void Relisten() { Restart(); }

  void chkEnabledClick();
  void edtPortChange();
  void btnCopySecretClick();
  void btnNewSecretClick();

 private:
  void Build(QWidget* APage, int ATop);
  // Stops listening, then listens again when the block is on (with its port and secret).
  void Restart();
  void Stop();
  void ShowState(const QString& AText);
  void ShowSecret();

  TclMultiDownLoader* FEngine;
  std::unique_ptr<TRpcHost> FHost;
  QTimer* FTimer;
  std::string FSecret;
  bool FIsLoading = false;
};

// Makes APage's rows show AList's jobs in the list's order when they differ (a remote call
// added, removed or moved jobs), keeping the selected job selected when it is still listed.
// The rows' jobs are compared as addresses only: a row may name a job the call destroyed.
// Returns whether the rows changed.
bool SyncJobRows(TTasksPage* APage, const TclDownLoadList* AList, TWindowState& AState);
