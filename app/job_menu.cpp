/*
 * Builds the job list's context menu from the selected jobs and the window's handlers.
 * FinishedFile decides whether one job has a file on disk to open. BuildJobMenu adds the open,
 * copy and job actions through AddAction, which turns off any action that has no handler. Each
 * action's lambda holds its own copy of the path, URL list or handler, so a built menu does not
 * read AItems again.
 */
#include "app/job_menu.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>

#include "app/display_format.h"
#include "engine/manager/download_item.h"

namespace {

QAction* AddAction(QMenu* AMenu, const char* AName, const QString& AText, bool AEnabled,
                   std::function<void()> AHandler) {
  QAction* action = AMenu->addAction(AText);
  action->setObjectName(QLatin1String(AName));
  // An empty handler turns the action off whatever AEnabled says.
  action->setEnabled(AEnabled && AHandler != nullptr);
  // The menu is the connection's context, so the connection goes when the menu goes. The lambda
  // holds its own copy of the handler.
  QObject::connect(action, &QAction::triggered, AMenu, [AHandler] { AHandler(); });
  return action;
}

}  // namespace

QString FinishedFile(const TclDownLoadItem* AItem) {
  // Only Done (psSuccess) and Done with warnings (psErrors) count. Any other last status gives an
  // empty string, even when a file exists at LocalFile.
  if (AItem->LastStatus() != psSuccess && AItem->LastStatus() != psErrors) return {};
  const QString file = QString::fromStdString(AItem->LocalFile());
  return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

QMenu* BuildJobMenu(const std::vector<TclDownLoadItem*>& AItems, const TJobMenuActions& AActions,
                    QWidget* AParent) {
  auto* menu = new QMenu(AParent);
  // Open File and Open Containing Folder apply only to a single selected job. With several jobs or
  // none, both stay disabled.
  const TclDownLoadItem* single = AItems.size() == 1 ? AItems.front() : nullptr;
  const QString file = single != nullptr ? FinishedFile(single) : QString();
  QString folder;
  if (single != nullptr && !single->LocalFile().empty()) {
    const QFileInfo target(QString::fromStdString(single->LocalFile()));
    // The folder is offered once the target's directory exists, even before the file itself does.
    if (target.dir().exists()) folder = target.absolutePath();
  }
  // Turns a path into a handler for AddAction. It gives nullptr when the window gave no Open, and
  // that turns the action off.
  const auto open = [Open = AActions.Open](const QString& APath) {
    return Open ? std::function<void()>([Open, APath] { Open(APath); }) : nullptr;
  };
  AddAction(menu, "actOpenFile", QStringLiteral("&Open File"), !file.isEmpty(), open(file));
  AddAction(menu, "actOpenFolder", QStringLiteral("Open Containing &Folder"), !folder.isEmpty(),
            open(folder));
  QStringList urls;
  // Copy URL gathers every selected job that has a URL. For example, two jobs give "url1\nurl2".
  for (const TclDownLoadItem* item : AItems) {
    if (!item->URL().empty()) urls << StripUrlPassword(QString::fromStdString(item->URL()));
  }
  // The password stays out of the clipboard, where every program could read it.
  AddAction(menu, "actCopyURL", QStringLiteral("&Copy URL"), !urls.isEmpty(),
            [urls] { QGuiApplication::clipboard()->setText(urls.join(QLatin1Char('\n'))); });
  menu->addSeparator();
  AddAction(menu, "actDownLoad", QStringLiteral("Down&Load"), AActions.CanDownLoad,
            AActions.DownLoad);
  AddAction(menu, "actStop", QStringLiteral("&Stop"), AActions.CanStop, AActions.Stop);
  AddAction(menu, "actDelete", QStringLiteral("&Delete"), AActions.CanDelete, AActions.Delete);
  return menu;
}
