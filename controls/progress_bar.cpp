/*
 * Implements the progress bar widget: its property setters, its paint path and its binding to an
 * engine control. Every change, whether from a setter, the colour set or the notifier, goes to
 * Changed, which repaints at once and then raises OnChanged. paintEvent takes a range list from
 * OnPaint or from the notifier and hands it to Draw. Draw renders the frame, the background, the
 * total bar and one segment per range into an off-screen image, offering each piece to
 * OnCustomDraw first. Pixel extents all come from GetProgressLength, and the notifier exists only
 * while a control is bound.
 */
#include "controls/progress_bar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QStyle>

#include "controls/progress_bar_notifier.h"

#include "engine/manager/internet_control.h"
#include "engine/manager/resource_state_list.h"

// FColors is given this bar as its owner, so its Changed calls repaint this widget.
TclProgressBar::TclProgressBar(QWidget* AOwner)
    : QWidget(AOwner), TComponent(nullptr), FColors(std::make_unique<TclDrawColors>(this)) {
  resize(150, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
}

TclProgressBar::~TclProgressBar() {
  // Unbinding removes the free notification and destroys the notifier, so the control keeps no
  // reference to this bar.
  SetInternetControl(nullptr);
  // The colours go before the widget part, so a late Changed from them finds no owner.
  FColors.reset();
}

// For example, A=150, Value=1, Total=4 gives 37.5, which rounds to 38, and A=5, Value=1, Total=2
// gives 2.5, which rounds to 2. Results beyond the int range clamp to INT_MIN or INT_MAX.
int TclProgressBar::GetProgressLength(int A, std::int64_t Value, std::int64_t Total) {
  if (Total == 0) return 0;
  // Extended precision and the default rounding mode (ties to even) give the same pixel
  // edges for every fraction, including the exact halves of the drawing examples.
  const long double length =
      std::nearbyint(static_cast<long double>(Value) / static_cast<long double>(Total) * A);
  if (!(length > INT_MIN)) return INT_MIN;
  if (!(length < INT_MAX)) return INT_MAX;
  return static_cast<int>(length);
}

// For example, kBlue (0,0,255) shaded by +30 becomes (30,30,255), because blue would reach 285 and
// is kept. Shaded by -30 it becomes (0,0,225), because red and green would go below 0. A system
// colour comes back unchanged, so its 3D bands look flat.
TColor TclProgressBar::ShadeColor(TColor AColor, int Delta) {
  if (!IsRGBColor(AColor)) return AColor;
  auto shade = [Delta](int v) {
    const int shaded = v + Delta;
    return (shaded >= 0 && shaded <= 255) ? shaded : v;
  };
  return RGBColor(shade(GetRValue(AColor)), shade(GetGValue(AColor)), shade(GetBValue(AColor)));
}

// Each setter returns early on an equal value, so neither a repaint nor OnChanged fires.
void TclProgressBar::SetOptions(TclDrawPaintOptions Value) {
  if (FOptions == Value) return;
  FOptions = Value;
  Changed();
}

void TclProgressBar::SetOrientation(TclDrawOrientation Value) {
  if (FOrientation == Value) return;
  FOrientation = Value;
  Changed();
}

void TclProgressBar::SetStyle(TclDrawStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}

void TclProgressBar::SetBorderStyle(TclBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  Changed();
}

// Copies into the owned set instead of taking Value. The set's Assign raises Changed, which
// reaches this bar through the set's owner pointer. A Value that is not a TclDrawColors goes to
// TPersistent::Assign.
void TclProgressBar::SetColors(const TclDrawColors* Value) {
  FColors->Assign(Value);
}

// Out-of-range values are dropped without notice; 120 leaves the split where it was.
void TclProgressBar::SetProgressSplit(int Value) {
  if (Value < 0 || Value > 100 || FProgressSplit == Value) return;
  FProgressSplit = Value;
  Changed();
}

// Paint runs before DoChanged, so OnChanged handlers find the bar already redrawn.
void TclProgressBar::Changed() {
  Paint();
  DoChanged();
}

void TclProgressBar::DoChanged() {
  if (OnChanged) OnChanged(this);
}

void TclProgressBar::DoPaint(TclResourceStateList*& AState) {
  if (OnPaint) OnPaint(this, AState);
}

void TclProgressBar::DoCustomDraw(TclProgressBarItemType AItemType, QPainter* ACanvas,
                                  const TclRect& ARect, TColor AColor, bool& Handled) {
  if (OnCustomDraw) OnCustomDraw(this, AItemType, ACanvas, ARect, AColor, Handled);
}

// Painting stays off while the component is loading. A bar without a parent widget never paints
// itself, although Draw still works on any other painter.
bool TclProgressBar::CanPaint() const {
  return !HasState(csLoading) && isVisible() && parentWidget() != nullptr;
}

void TclProgressBar::Paint() {
  // repaint() runs paintEvent at once; an invisible bar returns here and costs nothing.
  if (CanPaint()) repaint();
}

// The list may stay null when neither OnPaint nor a bound job supplies one; Draw then paints only
// the frame and the background.
void TclProgressBar::paintEvent(QPaintEvent*) {
  if (!CanPaint()) return;
  TclResourceStateList* state = nullptr;
  DoPaint(state);
  if (!state && FNotifier) state = FNotifier->GetLastState();
  QPainter painter(this);
  Draw(state, &painter, rect());
}

// Trace for a 150 by 16 bar with a frame and split 25. R shrinks to {1,1,149,15}. The range bars
// take GetProgressLength(15, 75, 100) = 11 rows, so the total bar gets rows 1 to 3 and T becomes
// {1,4,149,15} for the ranges. Without the frame, 16 times 0.75 is 12, so the total bar gets 4
// rows.
void TclProgressBar::Draw(TclResourceStateList* AState, QPainter* ACanvas, const QRect& ARect) {
  const int W = ARect.width();
  const int H = ARect.height();
  if (W <= 0 || H <= 0) return;
  // The black fill gives a defined colour to any pixel no later step covers, for example when
  // OnCustomDraw handles the background without drawing.
  QImage bitmap(W, H, QImage::Format_RGB32);
  bitmap.fill(Qt::black);
  {
    // The inner scope ends this painter before drawImage copies the image out.
    QPainter canvas(&bitmap);
    TclRect R{0, 0, W, H};
    if (FBorderStyle == bsFrame) {
      DrawFrame(&canvas, R);
      R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    }
    DrawBackGround(&canvas, R);
    if (AState && AState->ResourceSize() > 0) {
      TclRect T = R;
      // The range bars' share is scaled from the bitmap edge (R.Bottom, R.Right), not from
      // R's height or width, so that the split matches with and without a frame alike.
      if (FOptions.Contains(dpDrawItems)) {
        if (FOrientation == doHorisontal) {
          T.Bottom -= GetProgressLength(R.Bottom, 100 - FProgressSplit, 100);
        } else {
          T.Right -= GetProgressLength(R.Right, 100 - FProgressSplit, 100);
        }
      }
      if (FOptions.Contains(dpDrawTotal)) {
        DrawTotal(&canvas, AState, T);
        if (FOrientation == doHorisontal) {
          T.Top = T.Bottom;
          T.Bottom = R.Bottom;
        } else {
          T.Left = T.Right;
          T.Right = R.Right;
        }
      } else {
        // Without dpDrawTotal the ranges take the whole of R and the split is ignored. With
        // dpDrawTotal alone, T was never reduced, so the total bar fills R.
        T = R;
      }
      if (FOptions.Contains(dpDrawItems)) {
        for (int i = 0; i < AState->Count(); ++i) DrawItem(&canvas, AState, AState->Items(i), T);
      }
    }
  }
  ACanvas->drawImage(ARect.topLeft(), bitmap);
}

// The four one-pixel lines run along the edges of ARect. Draw shrinks R by one pixel on every side
// even when OnCustomDraw handled the frame.
void TclProgressBar::DrawFrame(QPainter* ACanvas, const TclRect& ARect) {
  const TColor color = FColors->Frame();
  bool handled = false;
  DoCustomDraw(gitFrame, ACanvas, ARect, color, handled);
  if (handled || ARect.Right <= ARect.Left || ARect.Bottom <= ARect.Top) return;
  FillRect(ACanvas, {ARect.Left, ARect.Top, ARect.Right, ARect.Top + 1}, color);
  FillRect(ACanvas, {ARect.Left, ARect.Bottom - 1, ARect.Right, ARect.Bottom}, color);
  FillRect(ACanvas, {ARect.Left, ARect.Top, ARect.Left + 1, ARect.Bottom}, color);
  FillRect(ACanvas, {ARect.Right - 1, ARect.Top, ARect.Right, ARect.Bottom}, color);
}

void TclProgressBar::DrawBackGround(QPainter* ACanvas, const TclRect& ARect) {
  const TColor color = FColors->BackGround();
  bool handled = false;
  DoCustomDraw(gitBackGround, ACanvas, ARect, color, handled);
  if (!handled) FillRect(ACanvas, ARect, color);
}

// For example, a horizontal bar 148 wide with one third of the bytes done gives 49.33, which
// rounds to 49. S.Right becomes 1 + 49 = 50 and then 51 with the extra pixel. A vertical bar grows
// upward from B.Bottom. The colour follows the list's LastStatus.
void TclProgressBar::DrawTotal(QPainter* ACanvas, TclResourceStateList* L, const TclRect& B) {
  TclRect S = B;
  // The extra pixel lets a partial bar meet the next drawing without a hairline gap; an empty
  // or a full bar gets none.
  if (FOrientation == doHorisontal) {
    S.Right = S.Left + GetProgressLength(B.Right - B.Left, L->BytesProceed(), L->ResourceSize());
    if (S.Right != S.Left && S.Right != B.Right) ++S.Right;
  } else {
    S.Top = S.Bottom - GetProgressLength(B.Bottom - B.Top, L->BytesProceed(), L->ResourceSize());
    if (S.Top != S.Bottom && S.Top != B.Top) --S.Top;
  }
  const TColor color = FColors->TotalColors()->StatusColor(L->LastStatus());
  bool handled = false;
  DoCustomDraw(gitProcessTotal, ACanvas, S, color, handled);
  if (!handled) DrawPiece(ACanvas, S, color);
}

// The segment starts at the range's offset in the resource. For example, with width 148, size
// 1000, a range at 500 and 250 bytes done, Left is 1 + 74 = 75. Right is 75 + 37 = 112, and 113
// with the extra pixel.
void TclProgressBar::DrawItem(QPainter* ACanvas, TclResourceStateList* L, TclResourceStateItem* I,
                              const TclRect& B) {
  TclRect S = B;
  if (FOrientation == doHorisontal) {
    const int width = B.Right - B.Left;
    S.Left += GetProgressLength(width, I->ResourcePos(), L->ResourceSize());
    S.Right = S.Left + GetProgressLength(width, I->BytesProceed(), L->ResourceSize());
    if (S.Right != S.Left && S.Right != B.Right) ++S.Right;
  } else {
    const int height = B.Bottom - B.Top;
    S.Bottom -= GetProgressLength(height, I->ResourcePos(), L->ResourceSize());
    S.Top = S.Bottom - GetProgressLength(height, I->BytesProceed(), L->ResourceSize());
    if (S.Top != S.Bottom && S.Top != B.Top) --S.Top;
  }
  const TColor color = FColors->ItemColors()->StatusColor(I->Status());
  bool handled = false;
  DoCustomDraw(gitProcessItem, ACanvas, S, color, handled);
  if (!handled) DrawPiece(ACanvas, S, color);
}

// For a piece 16 high, rows 0 to 1 get +30, rows 2 to 3 get +10, rows 14 to 15 get -30 and rows 12
// to 13 get -10; rows 4 to 11 keep the plain colour. On pieces 3 to 7 thick the bands overlap and
// the later ones paint over the earlier. The middle fill is then empty and FillRect skips it.
void TclProgressBar::DrawPiece(QPainter* ACanvas, const TclRect& S, TColor AColor) {
  // A 3D piece is two light bands on the leading side, two dark bands on the trailing side
  // and the plain colour between them. Bands are kept inside S, so a thin piece never paints
  // over its neighbours.
  if (FOrientation == doHorisontal) {
    if (FStyle == dsFlat || S.Bottom - S.Top < 3) {
      FillRect(ACanvas, S, AColor);
      return;
    }
    auto band = [&](int top, int bottom, int delta) {
      FillRect(ACanvas, {S.Left, std::max(top, S.Top), S.Right, std::min(bottom, S.Bottom)},
               ShadeColor(AColor, delta));
    };
    band(S.Top, S.Top + 2, 30);
    band(S.Top + 2, S.Top + 4, 10);
    band(S.Bottom - 2, S.Bottom, -30);
    band(S.Bottom - 4, S.Bottom - 2, -10);
    FillRect(ACanvas, {S.Left, S.Top + 4, S.Right, S.Bottom - 4}, AColor);
  } else {
    if (FStyle == dsFlat || S.Right - S.Left < 3) {
      FillRect(ACanvas, S, AColor);
      return;
    }
    auto band = [&](int left, int right, int delta) {
      FillRect(ACanvas, {std::max(left, S.Left), S.Top, std::min(right, S.Right), S.Bottom},
               ShadeColor(AColor, delta));
    };
    band(S.Left, S.Left + 2, 30);
    band(S.Left + 2, S.Left + 4, 10);
    band(S.Right - 2, S.Right, -30);
    band(S.Right - 4, S.Right - 2, -10);
    FillRect(ACanvas, {S.Left + 4, S.Top, S.Right - 4, S.Bottom}, AColor);
  }
}

// Empty or inverted rectangles are skipped, which covers zero-length pieces and the middle of thin
// 3D pieces. System colours resolve against this widget's palette even when Draw paints into
// another painter.
void TclProgressBar::FillRect(QPainter* ACanvas, const TclRect& ARect, TColor AColor) {
  if (ARect.Right <= ARect.Left || ARect.Bottom <= ARect.Top) return;
  ACanvas->fillRect(ARect.ToQRect(), ColorToQColor(AColor, palette()));
}

// The old notifier is destroyed, leaving the old control, before a new one is created on the new
// control, so at most one notifier exists at a time.
void TclProgressBar::SetInternetControl(TclCustomInternetControl* Value) {
  if (FInternetControl == Value) return;
  if (FInternetControl) FInternetControl->RemoveFreeNotification(this);
  FInternetControl = Value;
  FNotifier.reset();
  if (Value) {
    Value->FreeNotification(this);
    FNotifier = std::make_unique<TclProgressBarNotifier>(Value, this);
  }
}

void TclProgressBar::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent != nullptr &&
      AComponent == FInternetControl) {
    // The control is being destroyed and its notifier list still exists: the notifier leaves
    // it now. The control is not called otherwise; the base drops the link.
    FNotifier.reset();
    FInternetControl = nullptr;
  }
  // The base runs for every notification, whether or not it concerned the bound control.
  TComponent::Notification(AComponent, Operation);
}
