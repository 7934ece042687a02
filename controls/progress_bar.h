// TclProgressBar draws the progress of one download job: a total bar for the whole resource
// and, beside it, one segment per byte range at the range's place in the resource, each
// coloured by the status of what it shows. Draw paints any range list into any painter and
// rectangle, so list cells can be painted without showing the bar itself. Bound to an engine
// control, the bar follows the job whose ranges changed last and raises OnChanged on every
// change. Main-thread object.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include <QWidget>

#include "controls/draw_colors.h"
#include "platform/rtl/component.h"

class QPainter;
class TclResourceStateList;
class TclResourceStateItem;
class TclCustomInternetControl;
class TclProgressBarNotifier;

enum TclDrawPaintOption { dpDrawTotal, dpDrawItems };
enum TclDrawOrientation { doHorisontal, doVertical };
enum TclDrawStyle { ds3D, dsFlat };
enum TclBorderStyle { bsNone, bsFrame };
enum TclProgressBarItemType { gitFrame, gitBackGround, gitProcessTotal, gitProcessItem };

// A set of TclDrawPaintOption.
class TclDrawPaintOptions {
 public:
  constexpr TclDrawPaintOptions() = default;
  constexpr TclDrawPaintOptions(std::initializer_list<TclDrawPaintOption> options) {
    for (TclDrawPaintOption option : options) FBits |= Bit(option);
  }
  constexpr bool Contains(TclDrawPaintOption option) const { return (FBits & Bit(option)) != 0; }
  constexpr bool operator==(const TclDrawPaintOptions&) const = default;

 private:
  static constexpr std::uint8_t Bit(TclDrawPaintOption option) {
    return static_cast<std::uint8_t>(1u << option);
  }
  std::uint8_t FBits = 0;
};

// A rectangle with the right and bottom edges excluded, as the drawing rules compute it.
struct TclRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TclRect&) const = default;
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
};

class TclProgressBar;
using TclProgressBarCustomDraw =
    std::function<void(TclProgressBar* Sender, TclProgressBarItemType AItemType, QPainter* ACanvas,
                       const TclRect& ARect, TColor AColor, bool& Handled)>;
using TclProgressBarPaint =
    std::function<void(TclProgressBar* Sender, TclResourceStateList*& AState)>;
using TclProgressBarNotify = std::function<void(TclProgressBar* Sender)>;

class TclProgressBar : public QWidget, public TComponent {
  Q_OBJECT

 public:
  static constexpr TclDrawPaintOptions DefaultOptions{dpDrawTotal, dpDrawItems};
  static constexpr TclDrawOrientation DefaultOrientation = doHorisontal;
  static constexpr TclDrawStyle DefaultStyle = ds3D;
  static constexpr TclBorderStyle DefaultBorderStyle = bsFrame;
  static constexpr int DefaultProgressSplit = 25;

  // 150 pixels wide, as high as the style's scroll bar extent.
  explicit TclProgressBar(QWidget* AOwner = nullptr);
  ~TclProgressBar() override;

  // Paints AState (may be null) into ACanvas inside ARect with the bar's settings. Everything
  // is drawn into an off-screen image first and copied in one step. Needs neither a visible
  // bar nor a bound control.
  void Draw(TclResourceStateList* AState, QPainter* ACanvas, const QRect& ARect);

  // Round(Value / Total * A) with ties to even; 0 when Total is 0.
  static int GetProgressLength(int A, std::int64_t Value, std::int64_t Total);
  // Each RGB component moved by Delta when the result stays within 0..255, else kept;
  // colours that are not plain RGB are returned unchanged.
  static TColor ShadeColor(TColor AColor, int Delta);

  TclDrawPaintOptions Options() const { return FOptions; }
  void SetOptions(TclDrawPaintOptions Value);
  TclDrawOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TclDrawOrientation Value);
  TclDrawStyle Style() const { return FStyle; }
  void SetStyle(TclDrawStyle Value);
  TclBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TclBorderStyle Value);
  TclDrawColors* Colors() const { return FColors.get(); }
  void SetColors(const TclDrawColors* Value);
  // Percent of the bar given to the total bar when both parts are drawn; 0..100, other values
  // are ignored.
  int ProgressSplit() const { return FProgressSplit; }
  void SetProgressSplit(int Value);
  TclCustomInternetControl* InternetControl() const { return FInternetControl; }
  // Binds to a control (null unbinds). The bar hears when the control is destroyed and unbinds.
  void SetInternetControl(TclCustomInternetControl* Value);

  // Whether the stored image carries a property: only when it differs from its default.
  bool IsOptionsStored() const { return !(FOptions == DefaultOptions); }
  bool IsOrientationStored() const { return FOrientation != DefaultOrientation; }
  bool IsStyleStored() const { return FStyle != DefaultStyle; }
  bool IsBorderStyleStored() const { return FBorderStyle != DefaultBorderStyle; }
  bool IsProgressSplitStored() const { return FProgressSplit != DefaultProgressSplit; }

  TclProgressBarNotify OnChanged;
  TclProgressBarCustomDraw OnCustomDraw;
  TclProgressBarPaint OnPaint;

  // Repaints the bar at once (when it can be seen) and raises OnChanged.
  virtual void Changed();
  // Paints the bar's own area with the range list OnPaint supplies, else the last changed job's.
  virtual void Paint();

 protected:
  virtual void DoChanged();
  virtual void DoPaint(TclResourceStateList*& AState);
  virtual void DoCustomDraw(TclProgressBarItemType AItemType, QPainter* ACanvas,
                            const TclRect& ARect, TColor AColor, bool& Handled);
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void paintEvent(QPaintEvent* event) override;

 private:
  bool CanPaint() const;
  void DrawFrame(QPainter* ACanvas, const TclRect& ARect);
  void DrawBackGround(QPainter* ACanvas, const TclRect& ARect);
  void DrawTotal(QPainter* ACanvas, TclResourceStateList* L, const TclRect& B);
  void DrawItem(QPainter* ACanvas, TclResourceStateList* L, TclResourceStateItem* I,
                const TclRect& B);
  void DrawPiece(QPainter* ACanvas, const TclRect& S, TColor AColor);
  void FillRect(QPainter* ACanvas, const TclRect& ARect, TColor AColor);

  TclDrawPaintOptions FOptions = DefaultOptions;
  TclDrawOrientation FOrientation = DefaultOrientation;
  std::unique_ptr<TclDrawColors> FColors;
  int FProgressSplit = DefaultProgressSplit;
  TclCustomInternetControl* FInternetControl = nullptr;
  std::unique_ptr<TclProgressBarNotifier> FNotifier;
  TclDrawStyle FStyle = DefaultStyle;
  TclBorderStyle FBorderStyle = DefaultBorderStyle;
};
