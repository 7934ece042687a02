/*
 * Builds the tray icon and its menu, and keeps the icon's tooltip in step with the running jobs.
 * The constructor wires the menu's Restore and Exit entries, and a plain click on the icon, to the
 * OnRestore and OnExit callbacks; each callback is optional and is checked before it is called.
 * The close-to-tray choice is held only in the checkable menu action, which CloseToTray reads
 * back. ShowProgress builds the text through ProgressText and touches the tooltip only when that
 * text changes.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "engine/foundation/resource_info.h"
#include "engine/manager/download_list.h"
#include "engine/manager/resource_state_list.h"

TTrayIcon::TTrayIcon(const QIcon& AIcon, bool ACloseToTray, QObject* AParent)
    : QObject(AParent), FIcon(new QSystemTrayIcon(AIcon, this)) {
  // The menu has no parent widget, so its deletion is tied to this object's destroyed signal
  // instead.
  auto* menu = new QMenu();
  connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
  connect(menu->addAction(QStringLiteral("&Restore")), &QAction::triggered, this, [this] {
    if (OnRestore) OnRestore();
  });
  FCloseToTray = menu->addAction(QStringLiteral("&Close to Tray"));
  FCloseToTray->setCheckable(true);
  FCloseToTray->setChecked(ACloseToTray);
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, [this] {
    if (OnExit) OnExit();
  });
  FIcon->setContextMenu(menu);
  // Only Trigger (a single click) restores the window; other activation reasons do nothing here.
  connect(FIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason AReason) {
            if (AReason == QSystemTrayIcon::Trigger && OnRestore) OnRestore();
          });
  FIcon->setToolTip(QStringLiteral("Quillet"));
  FIcon->show();
}

QIcon TTrayIcon::ProgramIcon() {
  QIcon themed = QIcon::fromTheme(QStringLiteral("quillet"));
  if (!themed.isNull()) return themed;
  // A blue arrow into a tray on a dark rounded square, as the installed SVG icon.
  QIcon drawn;
  // Each size is drawn on the same 64-unit grid and then scaled, so the 16 px picture shows the
  // same shapes at a quarter of the scale.
  for (int size : {16, 32, 64}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x23, 0x26, 0x2c));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setPen(QPen(QColor(0x6c, 0xc0, 0xff), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(32, 12, 32, 40);
    painter.drawPolyline(QPolygon({QPoint(20, 29), QPoint(32, 41), QPoint(44, 29)}));
    painter.drawPolyline(
        QPolygon({QPoint(14, 42), QPoint(14, 52), QPoint(50, 52), QPoint(50, 42)}));
    painter.end();
    drawn.addPixmap(picture);
  }
  return drawn;
}

bool TTrayIcon::Available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayIcon::CloseToTray() const {
  return FCloseToTray->isChecked();
}

void TTrayIcon::ShowProgress(const TclDownLoadList* AList) {
  const QString text = ProgressText(AList);
  // The comparison skips setting the tooltip again when a progress event leaves its text
  // unchanged.
  if (FIcon->toolTip() != text) FIcon->setToolTip(text);
}

QString TTrayIcon::ProgressText(const TclDownLoadList* AList) {
  int running = 0;
  double done = 0;
  double total = 0;
  for (int i = 0; i < AList->Count(); ++i) {
    const TclDownLoadItem* item = AList->Items(i);
    if (!item->IsBusy()) continue;
    ++running;
    const TclResourceInfo* info = item->ResourceInfo();
    // A busy job of unknown or zero size counts as running but adds nothing to the percentage; a
    // job at 50 of 200 bytes plus one of unknown size gives "2 downloading, 25%".
    if (info != nullptr && info->Size() > 0) {
      total += static_cast<double>(info->Size());
      done += static_cast<double>(item->ResourceState()->BytesProceed());
    }
  }
  if (running == 0) return QStringLiteral("Quillet");
  QString text = QStringLiteral("Quillet: %1 downloading").arg(running);
  // The cast truncates rather than rounds: 150 done of 400 is 37.5, which shows as "37%".
  if (total > 0) text += QStringLiteral(", %1%").arg(static_cast<int>(100 * done / total));
  return text;
}
