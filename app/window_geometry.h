// What the window remembers about itself per user, beside the engine's stored image in the
// per-user store (key "\Software\Brisling\Quillet\Window"): its place, size and maximised
// state, the widths of the job list's columns, and whether closing it hides it in the tray.
//
// Main thread only. Reads never raise: a missing or damaged value leaves the default.
#pragma once

#include <vector>

#include <QByteArray>
#include <QSize>

class QHeaderView;
class QWidget;

struct TWindowGeometry {
  QByteArray Geometry;       // QWidget::saveGeometry of the window; empty for none
  std::vector<int> Columns;  // the job list's column widths; empty for none
  bool CloseToTray = false;

  static TWindowGeometry Read();
  // Raises the store's error when it cannot be written.
  void Write() const;

  // Takes the window's geometry and the header's section widths.
  void Capture(const QWidget* AWindow, const QHeaderView* AHeader);
  // Restores the geometry (false when none is stored or it does not apply) and the column
  // widths that are stored.
  bool RestoreGeometry(QWidget* AWindow) const;
  // Gives the window its minimum (ABaseSize where the screen allows) and its stored
  // geometry, or else ABaseSize (as much of it as the screen allows) centred on the screen.
  void Place(QWidget* AWindow, QSize ABaseSize) const;
  void RestoreColumns(QHeaderView* AHeader) const;
};
