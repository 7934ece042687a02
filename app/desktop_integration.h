// The window's ties to the desktop: the optional tray icon (the running jobs' progress in its
// tooltip, "Restore", "Close to Tray", "Exit"), the notification when a download the user
// started ends, opening a finished job's file with the desktop's program, and bringing the
// window to the front when another start of the program hands it links.
//
// Main thread only. Owned by the window (a child QObject of it). It keeps a job's address
// only from DownloadStarted until the job's process completes or the window calls Forget, so
// it never reads a destroyed job.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include <QObject>

#include "app/window_dialogs.h"

class QWidget;
class TDesktopNotifier;
class TSingleInstance;
class TTrayIcon;
class TclDownLoadItem;
class TclDownLoadList;
class TclInternetItem;

class TDesktopIntegration : public QObject {
 public:
  // ADialogs gives the notification bus and the document opener (tests answer both);
  // ACloseToTray is the stored "Close to Tray" choice.
  TDesktopIntegration(QWidget* AWindow, const TWindowDialogs& ADialogs, bool ACloseToTray);
  ~TDesktopIntegration() override;

  // Raised by the tray menu's "Exit": the program ends as the window's "Exit" does.
  std::function<void()> OnExit;

  // True when closing the window only hides it: a tray icon shows and "Close to Tray" is on.
  bool HidesOnClose() const;
  // The "Close to Tray" choice to store: the tray menu's, or the stored one without a tray.
  bool CloseToTray() const;
  bool HasTray() const { return FTray != nullptr; }

  // Shows the window normally, raises and activates it.
  void BringToFront();
  // Takes the session's single-instance name: texts another start hands over go to
  // AOnTexts, then the window comes to the front. False when the name cannot be had.
  bool ServeHandOvers(TSingleInstance& AInstance,
                      std::function<void(const QStringList& ATexts)> AOnTexts);

  // The user started downloading the job: its end will be told.
  void DownloadStarted(const TclInternetItem* AItem);
  // The job is going away; nothing is told about it any more.
  void Forget(const TclInternetItem* AItem);
  // The job's process closed: tells the end of a download DownloadStarted announced (not
  // that of a "Get Info" request), with the job's last error for a failure.
  void ProcessCompleted(const TclInternetItem* AItem);
  // The tray tooltip for the jobs as they are now.
  void ShowProgress(const TclDownLoadList* AList);
  // Opens the job's finished file with the desktop's program; false when it has none.
  bool OpenFinishedFile(const TclDownLoadItem* AItem) const;

 private:
  QWidget* FWindow;
  std::function<void(const QString& AFileName)> FOpenDocument;
  std::unique_ptr<TDesktopNotifier> FNotifier;
  TTrayIcon* FTray = nullptr;
  bool FStoredCloseToTray;
  std::set<const TclInternetItem*> FDownloads;
};
