// The optional icon in the desktop's system tray: its tooltip shows the overall progress of
// the running downloads, a click restores the window, and its menu offers "Restore", the
// "Close to Tray" choice (off unless the user turns it on) and "Exit". Made only where a
// system tray exists; elsewhere the window has no tray icon and closes as usual.
//
// Main thread only.
#pragma once

#include <functional>

#include <QObject>

class QAction;
class QIcon;
class QSystemTrayIcon;
class TclDownLoadList;

class TTrayIcon : public QObject {
 public:
  TTrayIcon(const QIcon& AIcon, bool ACloseToTray, QObject* AParent);

  // The program's icon: the themed "quillet" icon when installed, else the same picture drawn.
  static QIcon ProgramIcon();
  // True where the desktop has a system tray.
  static bool Available();

  bool CloseToTray() const;
  // Restores (shows and raises) the window.
  std::function<void()> OnRestore;
  // Ends the program as "Exit" does.
  std::function<void()> OnExit;

  // The tooltip for the jobs as they are now.
  void ShowProgress(const TclDownLoadList* AList);
  // "Quillet", or "Quillet: N downloading, P%" while jobs run (P over the jobs whose size is
  // known).
  static QString ProgressText(const TclDownLoadList* AList);

 private:
  QSystemTrayIcon* FIcon;
  QAction* FCloseToTray;
};
