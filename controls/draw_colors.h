// The colour set of a progress bar: background, frame and one colour per process status for
// the total bar and for the range bars, loaded from a fixed scheme or edited one by one.
// Main-thread objects, owned by their bar.
#pragma once

#include <array>
#include <cstdint>

#include <QColor>
#include <QPalette>

#include "engine/foundation/process_status.h"
#include "platform/rtl/persistent.h"

class TclProgressBar;
class TclDrawColors;

// A colour as the stored image and the drawing code see it: 0x00BBGGRR for a plain RGB colour.
// A non-zero high byte marks a colour the bar resolves only when it draws: 0xFF with a
// system colour index in the low byte (resolved through the widget palette), any other value
// a palette colour whose low three bytes carry the RGB value.
using TColor = std::int32_t;

constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>(static_cast<std::uint32_t>(r & 0xFF) |
                             (static_cast<std::uint32_t>(g & 0xFF) << 8) |
                             (static_cast<std::uint32_t>(b & 0xFF) << 16));
}
constexpr int GetRValue(TColor c) {
  return static_cast<std::uint32_t>(c) & 0xFF;
}
constexpr int GetGValue(TColor c) {
  return (static_cast<std::uint32_t>(c) >> 8) & 0xFF;
}
constexpr int GetBValue(TColor c) {
  return (static_cast<std::uint32_t>(c) >> 16) & 0xFF;
}
constexpr bool IsRGBColor(TColor c) {
  return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0;
}

// System colours: clSystemColor | index. The indices the bar knows map to palette roles;
// unknown ones resolve to the window colour.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;

// The colour a TColor stands for when drawn with the given palette.
QColor ColorToQColor(TColor color, const QPalette& palette);
// The plain colour of a QColor (its alpha is dropped).
TColor QColorToColor(const QColor& color);

enum TclColorScheme { csSchemeCustom, csScheme1, csScheme2, csScheme3 };

// One colour per TclProcessStatus, indexed by its ordinal.
using TclStatusColor = std::array<TColor, 6>;

// The six status colours of one bar part. Writing a colour that differs makes the owner's
// scheme custom and repaints the bar.
class TclStatusColors : public TPersistent {
 public:
  explicit TclStatusColors(TclDrawColors* AOwner);

  // From another TclStatusColors: copies the six colours and tells the owner; anything else
  // goes to the base (which refuses).
  void Assign(const TPersistent* Source) override;

  TColor StatusColor(TclProcessStatus AStatus) const { return FStatusColor[AStatus]; }
  void SetStatusColor(TclProcessStatus AStatus, TColor Value);

  TColor StatusUnknown() const { return FStatusColor[psUnknown]; }
  void SetStatusUnknown(TColor Value) { SetStatusColor(psUnknown, Value); }
  TColor StatusSuccess() const { return FStatusColor[psSuccess]; }
  void SetStatusSuccess(TColor Value) { SetStatusColor(psSuccess, Value); }
  TColor StatusFailed() const { return FStatusColor[psFailed]; }
  void SetStatusFailed(TColor Value) { SetStatusColor(psFailed, Value); }
  TColor StatusErrors() const { return FStatusColor[psErrors]; }
  void SetStatusErrors(TColor Value) { SetStatusColor(psErrors, Value); }
  TColor StatusProcess() const { return FStatusColor[psProcess]; }
  void SetStatusProcess(TColor Value) { SetStatusColor(psProcess, Value); }
  TColor StatusTerminated() const { return FStatusColor[psTerminated]; }
  void SetStatusTerminated(TColor Value) { SetStatusColor(psTerminated, Value); }

  TclStatusColor GetStatusColors() const { return FStatusColor; }

 private:
  friend class TclDrawColors;
  TclDrawColors* FOwner;
  TclStatusColor FStatusColor{};
};

// The colours of one scheme. The custom row is never loaded: it is what colours are compared
// with under csSchemeCustom, so only non-black colours count as stored there.
struct TclSchemeColors {
  TColor BackGround;
  TColor Frame;
  TclStatusColor ItemColors;
  TclStatusColor TotalColors;
};
const TclSchemeColors& SchemeColors(TclColorScheme AScheme);

class TclDrawColors : public TPersistent {
 public:
  // Loads csScheme1. AOwner may be null (a free-standing colour set that repaints nothing).
  explicit TclDrawColors(TclProgressBar* AOwner);
  ~TclDrawColors() override;
  TclDrawColors(const TclDrawColors&) = delete;
  TclDrawColors& operator=(const TclDrawColors&) = delete;

  // From another TclDrawColors: copies every colour and the scheme, then Changed.
  void Assign(const TPersistent* Source) override;

  TColor BackGround() const { return FBackGround; }
  void SetBackGround(TColor Value);
  TColor Frame() const { return FFrame; }
  void SetFrame(TColor Value);
  TclColorScheme Scheme() const { return FScheme; }
  // Loads the scheme's colours; csSchemeCustom cannot be chosen directly and is ignored.
  void SetScheme(TclColorScheme Value);
  TclStatusColors* ItemColors() const { return FItemColors; }
  void SetItemColors(const TclStatusColors* Value);
  TclStatusColors* TotalColors() const { return FTotalColors; }
  void SetTotalColors(const TclStatusColors* Value);

  // Whether the stored image carries a property: a colour only when it differs from the
  // current scheme's value, the scheme only when it is not csScheme1.
  bool IsBackGroundStored() const;
  bool IsFrameStored() const;
  bool IsSchemeStored() const { return FScheme != csScheme1; }
  bool IsItemColorsStored() const;
  bool IsTotalColorsStored() const;

  // Repaints the owner bar and raises its OnChanged.
  virtual void Changed();

 private:
  friend class TclStatusColors;
  void SetCustomScheme() { FScheme = csSchemeCustom; }

  TColor FBackGround = 0;
  TclProgressBar* FOwner;
  TclColorScheme FScheme = csSchemeCustom;
  TColor FFrame = 0;
  TclStatusColors* FItemColors;
  TclStatusColors* FTotalColors;
};
