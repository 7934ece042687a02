/*
 * Supplies the fixed colour schemes of the progress bar, converts between packed TColor values and
 * QColor, and implements the two colour-set classes. A TclDrawColors owns an item and a total
 * TclStatusColors that point back to it. Any effective edit through either set goes to
 * TclDrawColors::Changed and on to the owning bar, which repaints and raises OnChanged. Editing
 * one colour switches the scheme to custom, while choosing a named scheme reloads every colour
 * from kSchemes. The Is...Stored methods compare the current colours with the row of the current
 * scheme.
 */
#include "controls/draw_colors.h"

#include "controls/progress_bar.h"

namespace {

constexpr TColor kBlack = RGBColor(0, 0, 0);
constexpr TColor kWhite = RGBColor(255, 255, 255);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kGreen = RGBColor(0, 128, 0);
constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kYellow = RGBColor(255, 255, 0);
constexpr TColor kCream = RGBColor(255, 251, 240);
constexpr TColor kSkyBlue = RGBColor(166, 202, 240);
constexpr TColor kSilver = RGBColor(192, 192, 192);
constexpr TColor kScheme3Item = RGBColor(20, 133, 41);
constexpr TColor kScheme3Total = RGBColor(20, 101, 41);
constexpr TColor kScheme3Failed = RGBColor(214, 13, 23);
constexpr TColor kScheme3Errors = RGBColor(244, 197, 11);

// Indexed by TclColorScheme; status colours in the order psUnknown .. psTerminated.
const TclSchemeColors kSchemes[] = {
    {kBlack,
     kBlack,
     {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack},
     {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack}},
    {kWhite,
     kBlue,
     {kBlue, kBlue, kRed, kYellow, kBlue, kBlue},
     {kGreen, kGreen, kRed, kYellow, kGreen, kGreen}},
    {kCream,
     kSkyBlue,
     {kSkyBlue, kSkyBlue, kSilver, kSilver, kSkyBlue, kSkyBlue},
     {kSkyBlue, kSkyBlue, kSilver, kSilver, kSkyBlue, kSkyBlue}},
    {RGBColor(0, 85, 229),
     kScheme3Item,
     {kScheme3Item, kScheme3Item, kScheme3Failed, kScheme3Errors, kScheme3Item, kScheme3Item},
     {kScheme3Total, kScheme3Total, kScheme3Failed, kScheme3Errors, kScheme3Total, kScheme3Total}},
};

// Maps the system colour index carried in the low byte of a TColor to the palette role that
// resolves it. Any index not listed, including 0, falls back to QPalette::Window; for example
// COLOR_BTNFACE (15) gives Button.
QPalette::ColorRole SystemColorRole(int index) {
  switch (index) {
    case COLOR_WINDOWTEXT:
      return QPalette::WindowText;
    case COLOR_HIGHLIGHT:
      return QPalette::Highlight;
    case COLOR_HIGHLIGHTTEXT:
      return QPalette::HighlightedText;
    case COLOR_BTNFACE:
      return QPalette::Button;
    case COLOR_BTNSHADOW:
      return QPalette::Dark;
    case COLOR_BTNTEXT:
      return QPalette::ButtonText;
    case COLOR_BTNHIGHLIGHT:
      return QPalette::Light;
    case COLOR_WINDOW:
      return QPalette::Base;
    default:
      return QPalette::Window;
  }
}

}  // namespace

// Only a high byte of exactly 0xFF counts as a system colour: clSystemColor | COLOR_HIGHLIGHT is
// 0xFF00000D, whose low byte 13 selects the palette's Highlight. Every other value is built from
// its low three bytes, with the high byte dropped; 0x00FF0000 gives red 0, green 0, blue 255.
QColor ColorToQColor(TColor color, const QPalette& palette) {
  const auto value = static_cast<std::uint32_t>(color);
  if ((value & 0xFF000000u) == 0xFF000000u) {
    return palette.color(SystemColorRole(static_cast<int>(value & 0xFF)));
  }
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// The result always has a zero high byte, so a system colour sent through ColorToQColor and back
// comes out as its current RGB value, not as its index.
TColor QColorToColor(const QColor& color) {
  return RGBColor(color.red(), color.green(), color.blue());
}

// Indexes kSchemes directly by the enum ordinal, so the enumerators and the four table rows must
// stay in the same order. AScheme must be one of the four enumerators.
const TclSchemeColors& SchemeColors(TclColorScheme AScheme) {
  return kSchemes[AScheme];
}

TclStatusColors::TclStatusColors(TclDrawColors* AOwner) : FOwner(AOwner) {}

// Copies only the colours, so FOwner still points at this set's own owner. Changed is raised even
// when the colours were already equal. Called directly, it leaves the owner's scheme as it was;
// only TclDrawColors' setters make the scheme custom first.
void TclStatusColors::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TclStatusColors*>(Source)) {
    FStatusColor = source->FStatusColor;
    if (FOwner) FOwner->Changed();
    return;
  }
  TPersistent::Assign(Source);
}

// An equal value returns early, so nothing repaints and the scheme is kept. A new value makes the
// owner custom before Changed, so OnChanged handlers already see csSchemeCustom. AStatus indexes
// the six-entry array directly.
void TclStatusColors::SetStatusColor(TclProcessStatus AStatus, TColor Value) {
  if (FStatusColor[AStatus] == Value) return;
  FStatusColor[AStatus] = Value;
  if (FOwner) {
    FOwner->SetCustomScheme();
    FOwner->Changed();
  }
}

TclDrawColors::TclDrawColors(TclProgressBar* AOwner)
    : FOwner(AOwner),
      FItemColors(new TclStatusColors(this)),
      FTotalColors(new TclStatusColors(this)) {
  // Loaded without Changed: the owner bar is still being built.
  const TclSchemeColors& scheme = SchemeColors(csScheme1);
  FScheme = csScheme1;
  FBackGround = scheme.BackGround;
  FFrame = scheme.Frame;
  // The friend access writes the arrays directly. Going through SetStatusColor would turn the
  // scheme custom and call Changed.
  FItemColors->FStatusColor = scheme.ItemColors;
  FTotalColors->FStatusColor = scheme.TotalColors;
}

TclDrawColors::~TclDrawColors() {
  delete FItemColors;
  delete FTotalColors;
}

// The fields are written directly rather than through the setters, because SetBackGround and the
// others would turn the copied scheme into csSchemeCustom. A single Changed follows the whole
// copy.
void TclDrawColors::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TclDrawColors*>(Source)) {
    FFrame = source->FFrame;
    FBackGround = source->FBackGround;
    FTotalColors->FStatusColor = source->FTotalColors->FStatusColor;
    FItemColors->FStatusColor = source->FItemColors->FStatusColor;
    FScheme = source->FScheme;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

// Under csScheme1, setting kWhite again returns early and keeps the scheme. Any other value, even
// one taken from another scheme, makes the set custom.
void TclDrawColors::SetBackGround(TColor Value) {
  if (FBackGround == Value) return;
  FBackGround = Value;
  FScheme = csSchemeCustom;
  Changed();
}

void TclDrawColors::SetFrame(TColor Value) {
  if (FFrame == Value) return;
  FFrame = Value;
  FScheme = csSchemeCustom;
  Changed();
}

// csSchemeCustom is ignored because its all-black row exists only as a comparison baseline. For
// example, choosing csScheme2 from custom loads a white background and a blue frame. It also loads
// item colours blue, blue, red, yellow, blue, blue in status order.
void TclDrawColors::SetScheme(TclColorScheme Value) {
  if (FScheme == Value || Value == csSchemeCustom) return;
  FScheme = Value;
  const TclSchemeColors& scheme = SchemeColors(Value);
  FFrame = scheme.Frame;
  FBackGround = scheme.BackGround;
  FItemColors->FStatusColor = scheme.ItemColors;
  FTotalColors->FStatusColor = scheme.TotalColors;
  Changed();
}

void TclDrawColors::SetItemColors(const TclStatusColors* Value) {
  // The scheme turns custom before the copy repaints, so OnChanged sees the final state.
  FScheme = csSchemeCustom;
  FItemColors->Assign(Value);
}

// The scheme turns custom even when Value holds exactly the current scheme's colours.
void TclDrawColors::SetTotalColors(const TclStatusColors* Value) {
  FScheme = csSchemeCustom;
  FTotalColors->Assign(Value);
}

// For example, after SetFrame(kRed) on csScheme1 the scheme is custom. The kWhite background then
// differs from the custom row and is stored as well, so the stored image still holds every colour.
bool TclDrawColors::IsBackGroundStored() const {
  return FBackGround != SchemeColors(FScheme).BackGround;
}

bool TclDrawColors::IsFrameStored() const {
  return FFrame != SchemeColors(FScheme).Frame;
}

// The array comparison covers all six entries, so one differing colour stores the whole set.
bool TclDrawColors::IsItemColorsStored() const {
  return FItemColors->FStatusColor != SchemeColors(FScheme).ItemColors;
}

bool TclDrawColors::IsTotalColorsStored() const {
  return FTotalColors->FStatusColor != SchemeColors(FScheme).TotalColors;
}

// With a null owner only the fields change and nothing is repainted.
void TclDrawColors::Changed() {
  if (FOwner) FOwner->Changed();
}
