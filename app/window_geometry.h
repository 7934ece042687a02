// What the window remembers about itself per user, beside the engine's stored image in the
// per-user store (key "\Software\Brisling\Quillet\Window"): its place, size and maximised
// state, the widths of the job list's columns, and whether closing it hides it in the tray.
//
// Main thread only. Reads never raise: a missing or damaged value leaves the default.
#pragma once

#include <vector>

#include <QByteArray>
#include <QMargins>
#include <QSize>

class QHeaderView;
class QWidget;

struct TWindowGeometry {
  QByteArray Geometry;       // QWidget::saveGeometry of the window; empty for none
  std::vector<int> Columns;  // the job list's column widths; empty for none
  bool CloseToTray = false;
  // The user picked the dark skin; otherwise the window follows the desktop's look.
  bool DarkSkin = false;

  static TWindowGeometry Read();
  // Raises the store's error when it cannot be written.
  void Write() const;

  // Takes the window's geometry and the header's section widths.
  void Capture(const QWidget* AWindow, const QHeaderView* AHeader);
  // Restores the geometry (false when none is stored or it does not apply) and the column
  // widths that are stored.
  bool RestoreGeometry(QWidget* AWindow) const;
  // Gives the window its minimum (see MinimumSize) and its stored geometry, or else
  // ABaseSize (as much of it as the screen allows) centred on the screen.
  void Place(QWidget* AWindow, QSize ABaseSize) const;
  // Sets the minimum again with the frame the window has now (known once it is shown).
  static void FitToScreen(QWidget* AWindow, QSize ABaseSize);

  // The smallest the window may be: ABaseSize, or less where the screen's available area
  // less the window's frame is smaller, so the framed window always fits on the screen
  // (its controls then scroll).
  static QSize MinimumSize(QSize ABaseSize, QSize AAvailable, QMargins AFrame);
  // The window's frame: the real one once the window has one, else an estimate of a title
  // bar and borders from the style.
  static QMargins FrameMargins(const QWidget* AWindow);
  void RestoreColumns(QHeaderView* AHeader) const;
};
