/*
 * Switches the whole application between the desktop's look and a dark one, and draws hint
 * balloons. ApplySkin saves the desktop's style name, palette and font as application properties,
 * then installs Fusion, the window font, DarkPalette and kStyleSheet. RemoveSkin restores the look
 * from those properties and clears them. THintWindow sizes itself with PlateSize and paints
 * through PaintBalloon, which Render also uses for off-screen images. THintManager filters the
 * events of the whole application and shows one shared THintWindow for tooltip events of widgets
 * in its own window.
 */
#include "app/skin.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Several rules select widgets by object name: the main window, the panels, the scroller, the
// bevels and lbl3. Renaming one of those widgets loses its styling. The palette below covers
// whatever is painted from the palette rather than from these rules.
const char* const kStyleSheet = R"(
QWidget { color: #e4e6eb; }
QWidget#TDownLoaderTest, QWidget#Client, QWidget#Panel1, QWidget#Panel2 { background: #1b1d22; }
QScrollArea#Scroller { background: #1b1d22; border: none; }
QTabWidget::pane { border: 1px solid #3b3f48; background: #23262c; top: -1px; }
QTabWidget > QWidget > QWidget { background: #23262c; }
QTabBar::tab {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3e47, stop:1 #2a2d34);
  border: 1px solid #3b3f48; border-bottom: none; padding: 3px 12px; margin-right: 2px;
  border-top-left-radius: 5px; border-top-right-radius: 5px; color: #b8bcc6;
}
QTabBar::tab:selected {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4b5262, stop:1 #23262c);
  color: #ffffff;
}
QPushButton {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4a4f5a, stop:0.5 #363a43, stop:1 #2b2e35);
  border: 1px solid #14161a; border-radius: 4px; padding: 0 4px; color: #eceef2;
}
QPushButton:hover { border-color: #6cb4ff; }
QPushButton:pressed { background: #23262c; }
QPushButton:disabled { color: #6c707a; background: #2a2d33; border-color: #202227; }
QLineEdit, QPlainTextEdit {
  background: #121418; border: 1px solid #3d424c; border-radius: 3px;
  selection-background-color: #2f6fb0; selection-color: #ffffff;
}
QLineEdit { padding: 0 3px; }
QLineEdit:focus, QPlainTextEdit:focus { border-color: #6cb4ff; }
QLineEdit:disabled, QPlainTextEdit:disabled { color: #70747e; background: #1d1f24; }
QCheckBox::indicator {
  width: 11px; height: 11px; border: 1px solid #8a909c; border-radius: 3px; background: #121418;
}
QCheckBox::indicator:checked { background: #4a90d9; border-color: #b0d0ff; }
QTableWidget {
  background: #121418; alternate-background-color: #171a1f; gridline-color: #2c3038;
  border: 1px solid #3b3f48; selection-background-color: #2f5f93; selection-color: #ffffff;
}
QTableWidget::item { padding: 0px; margin: 0px; }
QHeaderView::section {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3d414b, stop:1 #2a2d34);
  color: #d8dbe2; border: none; border-right: 1px solid #1b1d22; border-bottom: 1px solid #1b1d22;
  padding: 2px 4px;
}
QCheckBox { spacing: 5px; }
QFrame#Bevel1, QFrame#Bevel2 { border: 1px solid #3d424c; border-radius: 6px; background: transparent; }
QLabel#lbl3 { color: #7fb2ff; }
QLabel#lbl3:hover { color: #b0d0ff; text-decoration: underline; }
QScrollBar:vertical, QScrollBar:horizontal { background: #1b1d22; }
)";

// The colours match the style sheet's. Disabled text in all three text roles gets the same grey as
// the sheet's disabled buttons.
QPalette DarkPalette() {
  QPalette palette;
  const QColor window(0x23, 0x26, 0x2c), base(0x12, 0x14, 0x18), text(0xe4, 0xe6, 0xeb);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(0x17, 0x1a, 0x1f));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x36, 0x3a, 0x43));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, QColor(0x2f, 0x5f, 0x93));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0x7f, 0xb2, 0xff));
  palette.setColor(QPalette::ToolTipBase, QColor(0x30, 0x34, 0x3d));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Light, QColor(0x4a, 0x4f, 0x5a));
  palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3e, 0x47));
  palette.setColor(QPalette::Mid, QColor(0x2a, 0x2d, 0x34));
  palette.setColor(QPalette::Dark, QColor(0x14, 0x16, 0x1a));
  palette.setColor(QPalette::Shadow, Qt::black);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor(0x6c, 0x70, 0x7a));
  }
  return palette;
}

// PlateSize and PaintBalloon both use these flags, so the text is measured with the same wrapping
// it is drawn with.
constexpr int kBalloonTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

// Only the families and the pixel size change; every other attribute of ABase is kept. The
// families are tried in the order listed.
QFont WindowFont(const QFont& ABase) {
  QFont font = ABase;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Sans Serif")});
  font.setPixelSize(11);
  return font;
}

// Dynamic properties of the application that keep the desktop's look while a skin is on.
constexpr const char* DesktopStyleProperty = "quilletDesktopStyle";
constexpr const char* DesktopPaletteProperty = "quilletDesktopPalette";
constexpr const char* DesktopFontProperty = "quilletDesktopFont";

void ApplySkin(QApplication& AApplication) {
  // Only the first call saves the desktop's look. Otherwise a second ApplySkin would save the skin
  // itself as the desktop's look, and RemoveSkin could no longer undo it.
  if (!AApplication.property(DesktopStyleProperty).isValid()) {
    // The key QStyleFactory knows the style by (some versions name it only in objectName).
    const QStyle* style = QApplication::style();
    AApplication.setProperty(DesktopStyleProperty,
                             style->name().isEmpty() ? style->objectName() : style->name());
    AApplication.setProperty(DesktopPaletteProperty, QApplication::palette());
    AApplication.setProperty(DesktopFontProperty, QApplication::font());
  }
  // The style is set before the palette, because changing the application style sets the palette
  // back to its initial colours.
  AApplication.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(WindowFont(QApplication::font()));
  AApplication.setPalette(DarkPalette());
  AApplication.setStyleSheet(QLatin1String(kStyleSheet));
}

void RemoveSkin(QApplication& AApplication) {
  const QVariant style = AApplication.property(DesktopStyleProperty);
  // No saved properties means no skin is on, so there is nothing to restore.
  if (!style.isValid()) return;
  AApplication.setStyleSheet(QString());
  // If the factory no longer knows the saved style name, the current style stays.
  if (QStyle* desktop = QStyleFactory::create(style.toString())) AApplication.setStyle(desktop);
  AApplication.setPalette(AApplication.property(DesktopPaletteProperty).value<QPalette>());
  QApplication::setFont(AApplication.property(DesktopFontProperty).value<QFont>());
  // Clearing the properties lets a later ApplySkin save the desktop's look afresh.
  for (const char* name : {DesktopStyleProperty, DesktopPaletteProperty, DesktopFontProperty}) {
    AApplication.setProperty(name, QVariant());
  }
}

// A frameless tooltip-type window that takes neither focus nor mouse events. Showing it does not
// disturb the widget under the cursor.
THintWindow::THintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("THintWindow"));
}

QFont THintWindow::HintFont() {
  QFont font = QApplication::font();
  font.setPixelSize(FontPixelSize);
  return font;
}

// The text wraps at MaxWidth minus both insets. Example: inset is 7 + 21/3 = 14, so text wraps at
// 252 pixels. A one-line text 100 pixels wide and 15 high gives a plate of 128 by max(15 + 14, 42
// - 8) = 34.
QSize THintWindow::PlateSize(const QString& AText) {
  const QFontMetrics metrics(HintFont());
  // The rounded corners need room of their own beside the margin.
  const int inset = Margin + CornerRadius / 3;
  const QRect text =
      metrics.boundingRect(QRect(0, 0, MaxWidth - 2 * inset, 10000), kBalloonTextFlags, AText);
  return QSize(text.width() + 2 * inset,
               std::max(text.height() + 2 * Margin, 2 * CornerRadius - 8));
}

void THintWindow::SetText(const QString& AText) {
  FText = AText;
  // The window is the plate plus ShadowOffset + ShadowBlur = 17 pixels in each direction, which
  // leaves room for the shadow.
  resize(PlateSize(AText) + QSize(ShadowOffset + ShadowBlur, ShadowOffset + ShadowBlur));
  // Without a compositing manager a translucent window shows black where it is transparent;
  // the mask cuts the window to the plate and its shadow either way.
  const QRectF plate(QPointF(0, 0), QSizeF(PlateSize(AText)));
  // The radius is capped at half the plate's height, so a short plate gets round ends rather than
  // overlapping corners. Example: a plate 34 high gets radius 17, not 21.
  const qreal radius = std::min<qreal>(CornerRadius, plate.height() / 2);
  const auto rounded = [radius](const QRectF& ARect) {
    QPainterPath path;
    path.addRoundedRect(ARect, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
  };
  // 2.5 pixels, the same as the largest growth PaintBalloon gives a shadow plate on each side, so
  // the mask does not clip the shadow.
  const qreal spread = ShadowBlur / 4.0;
  setMask(rounded(plate) + rounded(plate.translated(ShadowOffset, ShadowOffset)
                                       .adjusted(-spread, -spread, spread, spread)));
  update();
}

void THintWindow::PaintBalloon(QPainter& APainter, const QString& AText) {
  APainter.setRenderHint(QPainter::Antialiasing);
  const QRect plateRect(QPoint(0, 0), PlateSize(AText));
  // The half-pixel inset puts the 1-pixel antialiased border on pixel centres, inside the plate's
  // rectangle.
  const QRectF plate = QRectF(plateRect).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = std::min<qreal>(CornerRadius, plate.height() / 2);
  // The shadow: rounded plates growing outwards with falling opacity stand in for a blur.
  APainter.setPen(Qt::NoPen);
  // There are six passes, step 5 down to 0. Each draws a plate shifted by ShadowOffset and grown
  // by step/2 on every side, with alpha 90/(step+2): 12 at the outermost plate and 45 at the
  // innermost. The overlaps add up, so the shadow darkens towards its centre.
  for (int step = ShadowBlur / 2; step >= 0; --step) {
    const qreal grow = step;
    APainter.setBrush(QColor(0, 0, 0, 90 / (step + 2)));
    APainter.drawRoundedRect(plate.translated(ShadowOffset, ShadowOffset)
                                 .adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                             radius + grow / 2, radius + grow / 2);
  }
  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  fill.setColorAt(0, QColor(0x4a, 0x50, 0x5e));
  fill.setColorAt(1, QColor(0x26, 0x29, 0x31));
  APainter.setBrush(fill);
  APainter.setPen(QPen(QColor(0x7a, 0x82, 0x94), 1));
  APainter.drawRoundedRect(plate, radius, radius);
  APainter.setFont(HintFont());
  APainter.setPen(QColor(0xf2, 0xf3, 0xf6));
  const int inset = Margin + CornerRadius / 3;
  // The same inset and flags as PlateSize, so the wrapped text fills the plate as measured.
  APainter.drawText(plateRect.adjusted(inset, Margin, -inset, -Margin), kBalloonTextFlags, AText);
}

void THintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBalloon(painter, FText);
}

QImage THintWindow::Render(const QString& AText) {
  // The image has the size SetText gives the window, so it matches the balloon as shown on screen.
  const QSize size = PlateSize(AText) + QSize(ShadowOffset + ShadowBlur, ShadowOffset + ShadowBlur);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintBalloon(painter, AText);
  return image;
}

// The manager is a child of AWindow and filters the events of every object in the application, not
// just those of that window.
THintManager::THintManager(QWidget* AWindow) : QObject(AWindow), FWindow(AWindow) {
  qApp->installEventFilter(this);
}

THintManager::~THintManager() {
  // The balloon has no parent, so the manager deletes it. The QPointer is null if the balloon was
  // never made.
  delete FHint.data();
}

bool THintManager::eventFilter(QObject* AWatched, QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::ToolTip: {
      auto* widget = qobject_cast<QWidget*>(AWatched);
      // Tooltip events from widgets of other windows go on to normal handling.
      if (widget == nullptr || widget->window() != FWindow) return false;
      if (widget->toolTip().isEmpty()) {
        // A widget without a tooltip hides a balloon that is still showing and lets the event
        // pass.
        if (FHint) FHint->hide();
        return false;
      }
      if (!FHint) FHint = new THintWindow();
      FHint->SetText(widget->toolTip());
      // The balloon appears 10 pixels right of and 16 below the cursor's position.
      FHint->move(static_cast<QHelpEvent*>(AEvent)->globalPos() + QPoint(10, 16));
      FHint->show();
      // Consuming the event keeps the plain tooltip from showing as well.
      return true;
    }
    // Any of these events, from any object, hides the balloon. None of them is consumed.
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::WindowDeactivate:
    case QEvent::Wheel:
      if (FHint && FHint->isVisible()) FHint->hide();
      return false;
    default:
      return false;
  }
}
