/*
 * Saves and restores the window's per-user state in the registry-style store, and fits the window
 * to the screen. Read opens the key read-only and takes a value only when its stored type matches;
 * it swallows store errors, so a bad value leaves the default. Write creates the key if needed and
 * stores the values back, skipping geometry and columns that were never captured. At start the
 * window calls Read, then Place and RestoreColumns; at close it calls Capture and then Write.
 * MinimumSize and FrameMargins keep the framed window inside the screen's available area.
 */
#include "app/window_geometry.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "engine/manager/registry_persistence.h"
#include "platform/registry/registry.h"

namespace {

std::string WindowKey() {
  return std::string(QuilletRegistryPath) + "\\Window";
}

// Columns are kept as text ("190,75,…") so the value reads back whatever the column count.
QByteArray ColumnsText(const std::vector<int>& AWidths) {
  QByteArrayList parts;
  for (int width : AWidths) parts << QByteArray::number(width);
  return parts.join(',');
}

std::vector<int> ParseColumns(const QByteArray& AText) {
  std::vector<int> widths;
  for (const QByteArray& part : AText.split(',')) {
    bool ok = false;
    const int width = part.trimmed().toInt(&ok);
    // One bad part rejects the whole list, so a partial list never reaches RestoreColumns. "190,
    // 75" gives {190, 75} after trimming, while "190,x,75" gives {}. An empty value splits into
    // one empty part, which fails toInt, so it also gives {}.
    if (!ok || width < 0 || width > 10000) return {};
    widths.push_back(width);
  }
  return widths;
}

}  // namespace

TWindowGeometry TWindowGeometry::Read() {
  TWindowGeometry result;
  try {
    TRegistry registry(KEY_READ);
    // A missing key, as on the first run, returns every default without raising.
    if (!registry.OpenKeyReadOnly(WindowKey())) return result;
    const int size = registry.GetDataSize("Geometry");
    // The size is checked before the buffer is allocated: only binary data of at least 1 byte and
    // under 64 KiB is read.
    if (size > 0 && size < 64 * 1024 &&
        registry.GetDataType("Geometry") == TRegDataType::rdBinary) {
      result.Geometry.resize(size);
      registry.ReadBinaryData("Geometry", result.Geometry.data(), size);
    }
    if (registry.GetDataType("Columns") == TRegDataType::rdString) {
      result.Columns = ParseColumns(QByteArray::fromStdString(registry.ReadString("Columns")));
    }
    if (registry.GetDataType("CloseToTray") == TRegDataType::rdInteger) {
      result.CloseToTray = registry.ReadInteger("CloseToTray") != 0;
    }
    if (registry.GetDataType("DarkSkin") == TRegDataType::rdInteger) {
      result.DarkSkin = registry.ReadInteger("DarkSkin") != 0;
    }
  } catch (const std::exception&) {
    // A damaged value is read as none; the window opens with its defaults.
  }
  return result;
}

void TWindowGeometry::Write() const {
  TRegistry registry;
  // Passing true creates the key when it does not exist yet.
  if (!registry.OpenKey(WindowKey(), true)) {
    throw ERegistryException("Failed to open key '" + WindowKey() + "'");
  }
  // Geometry and column widths overwrite the stored values only when they were captured; the two
  // flags are always written.
  if (!Geometry.isEmpty()) {
    registry.WriteBinaryData("Geometry", Geometry.constData(), static_cast<int>(Geometry.size()));
  }
  if (!Columns.empty()) registry.WriteString("Columns", ColumnsText(Columns).toStdString());
  registry.WriteInteger("CloseToTray", CloseToTray ? 1 : 0);
  registry.WriteInteger("DarkSkin", DarkSkin ? 1 : 0);
}

void TWindowGeometry::Capture(const QWidget* AWindow, const QHeaderView* AHeader) {
  Geometry = AWindow->saveGeometry();
  Columns.clear();
  // One width is stored per logical section, in section order, which is the order RestoreColumns
  // applies them back.
  for (int section = 0; section < AHeader->count(); ++section) {
    Columns.push_back(AHeader->sectionSize(section));
  }
}

bool TWindowGeometry::RestoreGeometry(QWidget* AWindow) const {
  // restoreGeometry fails on data it cannot use, and the false result then lets Place centre the
  // window at its minimum size.
  return !Geometry.isEmpty() && AWindow->restoreGeometry(Geometry);
}

QSize TWindowGeometry::MinimumSize(QSize ABaseSize, QSize AAvailable, QMargins AFrame) {
  // With 1366×728 available and frame margins 8/31/8/8, the room is 1350×689; a base size of
  // 1000×700 then gives a minimum of 1000×689. expandedTo keeps the result at least 1×1 even when
  // the frame is larger than the screen.
  const QSize room(AAvailable.width() - AFrame.left() - AFrame.right(),
                   AAvailable.height() - AFrame.top() - AFrame.bottom());
  return ABaseSize.boundedTo(room).expandedTo(QSize(1, 1));
}

QMargins TWindowGeometry::FrameMargins(const QWidget* AWindow) {
  const QRect frame = AWindow->frameGeometry();
  const QRect inner = AWindow->geometry();
  // When the frame and inner rectangles coincide, the window has no real frame yet, so the style's
  // estimate is used instead.
  if (frame != inner) {
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
  }
  const QStyle* style = AWindow->style();
  const int border = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AWindow);
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, AWindow);
  return QMargins(border, title + border, border, border);
}

void TWindowGeometry::Place(QWidget* AWindow, QSize ABaseSize) const {
  // On a small screen (or a large scale factor) the window may be smaller than the classic
  // layout, which then scrolls.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the base size stands in for the room, so the minimum becomes
  // ABaseSize less the frame.
  const QSize available = screen != nullptr ? screen->availableGeometry().size() : ABaseSize;
  const QSize minimum = MinimumSize(ABaseSize, available, FrameMargins(AWindow));
  AWindow->setMinimumSize(minimum);
  // A stored geometry wins. Otherwise the window takes its minimum size, which is the base size
  // fitted to the screen, and is centred.
  if (RestoreGeometry(AWindow)) return;
  AWindow->resize(minimum);
  if (screen != nullptr) {
    AWindow->move(screen->availableGeometry().center() - AWindow->rect().center());
  }
}

void TWindowGeometry::FitToScreen(QWidget* AWindow, QSize ABaseSize) {
  // Uses the window's own screen rather than the primary one, and does nothing when the window has
  // no screen.
  if (const QScreen* screen = AWindow->screen()) {
    AWindow->setMinimumSize(
        MinimumSize(ABaseSize, screen->availableGeometry().size(), FrameMargins(AWindow)));
  }
}

void TWindowGeometry::RestoreColumns(QHeaderView* AHeader) const {
  // Widths stored for another set of columns would land on the wrong ones: the defaults stay.
  if (static_cast<int>(Columns.size()) != AHeader->count()) return;
  // A column that stretches over the room the others leave keeps doing so.
  for (int section = 0; section < AHeader->count(); ++section) {
    // A zero width, which ParseColumns accepts, is skipped, so that column keeps its default
    // width.
    if (Columns[section] > 0 && AHeader->sectionResizeMode(section) != QHeaderView::Stretch) {
      AHeader->resizeSection(section, Columns[section]);
    }
  }
}
