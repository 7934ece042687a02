/*
 * Routes tray, notification and file-opening requests to the objects that handle them. A tray
 * exists only where TTrayIcon::Available says so, so every tray use checks FTray first. FDownloads
 * holds the jobs whose end is to be told: DownloadStarted adds one, and Forget or ProcessCompleted
 * removes it. ProcessCompleted notifies only when it found the job there, so each start gives at
 * most one notification.
 */
#include "app/desktop_integration.h"

#include <QWidget>

#include "app/desktop_notifier.h"
#include "app/display_format.h"
#include "app/job_menu.h"
#include "app/single_instance.h"
#include "app/tray_icon.h"
#include "engine/foundation/error_list.h"
#include "engine/manager/download_item.h"

TDesktopIntegration::TDesktopIntegration(QWidget* AWindow, const TWindowDialogs& ADialogs,
                                         bool ACloseToTray)
    : QObject(AWindow),
      FWindow(AWindow),
      FOpenDocument(ADialogs.OpenDocument),
      FNotifier(std::make_unique<TDesktopNotifier>(ADialogs.NotificationBus)),
      FStoredCloseToTray(ACloseToTray) {
  if (TTrayIcon::Available()) {
    // The tray is a child of this object and goes with it. OnExit is looked up only when Exit is
    // chosen, so the window may set it after construction.
    FTray = new TTrayIcon(AWindow->windowIcon(), ACloseToTray, this);
    FTray->OnRestore = [this] { BringToFront(); };
    FTray->OnExit = [this] {
      if (OnExit) OnExit();
    };
  }
}

TDesktopIntegration::~TDesktopIntegration() = default;

bool TDesktopIntegration::HidesOnClose() const {
  return FTray != nullptr && FTray->CloseToTray();
}

bool TDesktopIntegration::CloseToTray() const {
  // Without a tray, the stored choice is returned unchanged, so saving does not lose it.
  return FTray != nullptr ? FTray->CloseToTray() : FStoredCloseToTray;
}

void TDesktopIntegration::BringToFront() {
  FWindow->showNormal();
  FWindow->raise();
  FWindow->activateWindow();
}

bool TDesktopIntegration::ServeHandOvers(TSingleInstance& AInstance,
                                         std::function<void(const QStringList&)> AOnTexts) {
  return AInstance.Serve([this, AOnTexts = std::move(AOnTexts)](const QStringList& ATexts) {
    if (AOnTexts) AOnTexts(ATexts);
    BringToFront();
  });
}

void TDesktopIntegration::DownloadStarted(const TclInternetItem* AItem) {
  FDownloads.insert(AItem);
}

void TDesktopIntegration::Forget(const TclInternetItem* AItem) {
  FDownloads.erase(AItem);
}

void TDesktopIntegration::ProcessCompleted(const TclInternetItem* AItem) {
  // Nothing is erased for a job never announced, such as a Get Info request, or one already told
  // or forgotten.
  if (FDownloads.erase(AItem) == 0) return;
  const auto* item = dynamic_cast<const TclDownLoadItem*>(AItem);
  if (item == nullptr) return;
  const TclErrorList* errors = item->Errors();
  const QString detail =
      errors->Count() > 0 ? QString::fromStdString(errors->Errors(errors->Count() - 1)) : QString();
  FNotifier->DownloadEnded(item->LastStatus(), JobName(item), detail);
}

void TDesktopIntegration::ShowProgress(const TclDownLoadList* AList) {
  if (FTray != nullptr) FTray->ShowProgress(AList);
}

bool TDesktopIntegration::OpenFinishedFile(const TclDownLoadItem* AItem) const {
  const QString file = FinishedFile(AItem);
  if (file.isEmpty() || !FOpenDocument) return false;
  FOpenDocument(file);
  return true;
}
