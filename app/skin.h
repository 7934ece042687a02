// The window's look: a dark skin (Fusion style, a dark palette and a style sheet) and hints
// drawn as rounded, shadowed balloons. Styling only: no behaviour depends on any of it, and
// the window works unchanged without it (the tests run without it).
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QApplication;

// The window's font: a narrow sans-serif face of 11 pixels, as close to the classic dialog
// font as the system offers, derived from ABase.
QFont WindowFont(const QFont& ABase);

// Applies the dark skin to the whole application. The application's font becomes the
// window's font too: widgets a style sheet rule matches take the application's font rather
// than their parent's. The desktop's style, palette and font are kept on the application, so
// RemoveSkin can give them back.
void ApplySkin(QApplication& AApplication);
// Gives the application the desktop's look again (nothing when no skin was applied).
void RemoveSkin(QApplication& AApplication);

// A hint balloon: the text on a rounded plate with a soft shadow below and to the right.
class THintWindow : public QWidget {
 public:
  static constexpr int CornerRadius = 21;
  static constexpr int MaxWidth = 280;
  static constexpr int Margin = 7;
  static constexpr int ShadowOffset = 7;
  static constexpr int ShadowBlur = 10;
  static constexpr int FontPixelSize = 12;

  THintWindow();

  void SetText(const QString& AText);
  // The balloon for AText drawn on a transparent image (for pictures of the window).
  static QImage Render(const QString& AText);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  static QFont HintFont();
  // The plate's size for the text (without the shadow).
  static QSize PlateSize(const QString& AText);
  static void PaintBalloon(QPainter& APainter, const QString& AText);

  QString FText;
};

// Shows the hints of one window's widgets as THintWindow balloons instead of plain tooltips.
class THintManager : public QObject {
 public:
  explicit THintManager(QWidget* AWindow);
  ~THintManager() override;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QWidget* FWindow;
  QPointer<THintWindow> FHint;
};
