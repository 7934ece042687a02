/*
 * Tests how TclProgressBar lays out, colours and paints a download job, plus its colour schemes,
 * storage flags and change notification. Render draws a bar onto a magenta-filled image through
 * Draw, so any pixel the bar leaves alone stays magenta. RecordParts hooks OnCustomDraw to log
 * each part in the order the bar draws it, while still letting the bar draw it. Filled and
 * EXPECT_FILLED compare pixel rectangles with an expected colour. Most drawing tests use the same
 * 1000-byte, two-range job from MakeTwoRangeJob, so their rectangles and colours can be traced by
 * hand.
 */
#include "controls/progress_bar.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <stdexcept>
#include <vector>

#include "engine/manager/resource_state_list.h"

namespace {

// One logged part: the type, rectangle and colour exactly as the bar passed them to OnCustomDraw.
struct Drawn {
  TclProgressBarItemType type;
  TclRect rect;
  TColor color;
};

// The magenta fill comes first so that untouched pixels can be told from the bar's white
// background. The painter is scoped so that it finishes before the image is returned.
QImage Render(TclProgressBar& bar, TclResourceStateList* state, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    bar.Draw(state, &painter, QRect(QPoint(0, 0), size));
  }
  return image;
}

// Splits a TColor into its red, green and blue parts, so that the colour constants can be compared
// with image pixels.
QColor Rgb(TColor color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// Checks that every pixel of the rectangle has the colour.
bool Filled(const QImage& image, const TclRect& r, QColor color, QByteArray* failure) {
  // The rectangle is half-open: Right and Bottom are excluded, so {0, 0, 150, 1} is only the top
  // row. The check stops at the first wrong pixel and reports its position and colour.
  for (int y = r.Top; y < r.Bottom; ++y) {
    for (int x = r.Left; x < r.Right; ++x) {
      if (image.pixelColor(x, y) != color) {
        *failure = QByteArray("pixel (") + QByteArray::number(x) + ", " + QByteArray::number(y) +
                   ") is " + image.pixelColor(x, y).name().toLatin1() + ", expected " +
                   color.name().toLatin1();
        return false;
      }
    }
  }
  return true;
}

// The do/while makes the macro a single statement. QVERIFY2 returns from the enclosing function on
// failure, so the macro only works directly inside a test slot.
#define EXPECT_FILLED(image, rect, color)                           \
  do {                                                              \
    QByteArray failure;                                             \
    QVERIFY2(Filled(image, rect, color, &failure), failure.data()); \
  } while (false)

// Colours of the default scheme as these tests expect them: white background, blue frame and item
// bars, green total bar, red for failed and yellow for errors.
constexpr TColor kWhite = RGBColor(255, 255, 255);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kGreen = RGBColor(0, 128, 0);
constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kYellow = RGBColor(255, 255, 0);

}  // namespace

class ProgressBarTest : public QObject {
  Q_OBJECT

 private:
  // A 1000-byte job in two ranges: 500 bytes done from 0, 100 bytes done from 500.
  void MakeTwoRangeJob(TclResourceStateList& list, TclProcessStatus first,
                       TclProcessStatus second) {
    list.Init(2, 1000);
    list.UpdateProceed(list.Items(0), 500);
    list.UpdateProceed(list.Items(1), 100);
    list.UpdateStatus(list.Items(0), first);
    list.UpdateStatus(list.Items(1), second);
  }

  // Records every part the bar draws, in order, and lets the bar draw it.
  std::vector<Drawn> FDrawn;
  // Old records are cleared first. The handler never sets the handled flag, so the bar still draws
  // every part after it has been logged.
  void RecordParts(TclProgressBar& bar) {
    FDrawn.clear();
    bar.OnCustomDraw = [this](TclProgressBar*, TclProgressBarItemType type, QPainter*,
                              const TclRect& rect, TColor color, bool&) {
      FDrawn.push_back({type, rect, color});
    };
  }

 private slots:
  void exampleRectangles();
  void examplePixelsFlat();
  void examplePixels3D();
  void verticalRectangles();
  void drawsAtTargetCorner();
  void nothingButFrameWithoutSize();
  void fullJobReachesInsideEdge();
  void thinPiecesAreFlat_data();
  void thinPiecesAreFlat();
  void customDrawCanReplaceParts();
  void failingHandlerLeavesTargetUntouched();
  void shadeColor_data();
  void shadeColor();
  void progressLength_data();
  void progressLength();
  void schemeChanges();
  void storageRules();
  void settersRaiseChangedOnlyOnChange();
  void paintUsesOnPaintList();
};

// Traced numbers: the one-pixel frame leaves an inside of 148 by 14 pixels, and split 50 gives the
// total bar rows 1..6 and the range bars rows 7..14. 600 bytes done give a total length of 89 (see
// progressLength), and that rectangle ends at 91. The first range's 500 bytes give 74, from 1 to
// 76, and the second range starts at 75 and overlaps it.
void ProgressBarTest::exampleRectangles() {
  TclProgressBar bar;
  bar.resize(150, 16);
  bar.SetProgressSplit(50);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psProcess);
  RecordParts(bar);

  Render(bar, &list, QSize(150, 16));

  const std::vector<std::pair<TclProgressBarItemType, TclRect>> expected = {
      {gitFrame, {0, 0, 150, 16}},       {gitBackGround, {1, 1, 149, 15}},
      {gitProcessTotal, {1, 1, 91, 7}},  {gitProcessItem, {1, 7, 76, 15}},
      {gitProcessItem, {75, 7, 91, 15}},
  };
  QCOMPARE(FDrawn.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    QCOMPARE(FDrawn[i].type, expected[i].first);
    QVERIFY2(FDrawn[i].rect == expected[i].second, QByteArray::number(int(i)).data());
  }
  QCOMPARE(FDrawn[0].color, kBlue);
  QCOMPARE(FDrawn[1].color, kWhite);
  QCOMPARE(FDrawn[2].color, kGreen);
  QCOMPARE(FDrawn[3].color, kBlue);
}

// The pixel checks show where the logged rectangles overlap: the first range is red only up to
// column 74, and the second range's yellow starts at 75.
void ProgressBarTest::examplePixelsFlat() {
  // A failed range and a range with errors: red in both bars for the failed status (it is the
  // job's), yellow for errors.
  TclProgressBar bar;
  bar.SetProgressSplit(50);
  bar.SetStyle(dsFlat);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psFailed, psErrors);

  const QImage image = Render(bar, &list, QSize(150, 16));

  EXPECT_FILLED(image, (TclRect{0, 0, 150, 1}), Rgb(kBlue));
  EXPECT_FILLED(image, (TclRect{0, 15, 150, 16}), Rgb(kBlue));
  EXPECT_FILLED(image, (TclRect{0, 0, 1, 16}), Rgb(kBlue));
  EXPECT_FILLED(image, (TclRect{149, 0, 150, 16}), Rgb(kBlue));
  EXPECT_FILLED(image, (TclRect{1, 1, 91, 7}), Rgb(kRed));
  EXPECT_FILLED(image, (TclRect{91, 1, 149, 7}), Rgb(kWhite));
  EXPECT_FILLED(image, (TclRect{1, 7, 75, 15}), Rgb(kRed));
  EXPECT_FILLED(image, (TclRect{75, 7, 91, 15}), Rgb(kYellow));
  EXPECT_FILLED(image, (TclRect{91, 7, 149, 15}), Rgb(kWhite));
}

void ProgressBarTest::examplePixels3D() {
  // Total bar rows 1..6 (green, shaded), range bars rows 7..14 (blue, shaded).
  TclProgressBar bar;
  bar.SetProgressSplit(50);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psSuccess);

  const QImage image = Render(bar, &list, QSize(150, 16));

  struct Row {
    int top, bottom;
    QColor color;
  };
  const Row rows[] = {
      // Green (0, 128, 0): -10 and -30 would take red and blue below 0, so they keep 0; the
      // -10 band covers the +10 band on this 6-row bar.
      {1, 3, QColor(30, 158, 30)},
      {3, 5, QColor(0, 118, 0)},
      {5, 7, QColor(0, 98, 0)},
      // Blue (0, 0, 255): +30 and +10 would take blue above 255, so it keeps 255.
      {7, 9, QColor(30, 30, 255)},
      {9, 11, QColor(10, 10, 255)},
      {11, 13, QColor(0, 0, 245)},
      {13, 15, QColor(0, 0, 225)},
  };
  for (const Row& row : rows)
    EXPECT_FILLED(image, (TclRect{1, row.top, 90, row.bottom}), row.color);
}

// The same lengths as the horizontal case, measured from the bottom edge at 149: the total of 89
// reaches up to 59, the first range covers 74 to 149, and the second starts at 75 and runs up to
// 59.
void ProgressBarTest::verticalRectangles() {
  TclProgressBar bar;
  bar.SetProgressSplit(50);
  bar.SetOrientation(doVertical);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psProcess);
  RecordParts(bar);

  Render(bar, &list, QSize(16, 150));

  // The total bar on the left growing upwards, the ranges on the right from the bottom.
  const std::vector<TclRect> expected = {
      {0, 0, 16, 150}, {1, 1, 15, 149}, {1, 59, 7, 149}, {7, 74, 15, 149}, {7, 59, 15, 75},
  };
  QCOMPARE(FDrawn.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    QVERIFY2(FDrawn[i].rect == expected[i], QByteArray::number(int(i)).data());
  }
}

void ProgressBarTest::drawsAtTargetCorner() {
  TclProgressBar bar;
  bar.SetStyle(dsFlat);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psProcess);
  QImage image(200, 40, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    // Only the target rectangle at (20, 10) is drawn into. The frame's top row lies at columns
    // 20..169, and the magenta around the rectangle must stay unchanged.
    bar.Draw(&list, &painter, QRect(20, 10, 150, 16));
  }
  EXPECT_FILLED(image, (TclRect{20, 10, 170, 11}), Rgb(kBlue));
  EXPECT_FILLED(image, (TclRect{0, 0, 200, 10}), QColor(Qt::magenta));
  EXPECT_FILLED(image, (TclRect{170, 10, 200, 26}), QColor(Qt::magenta));
  EXPECT_FILLED(image, (TclRect{0, 26, 200, 40}), QColor(Qt::magenta));
}

void ProgressBarTest::nothingButFrameWithoutSize() {
  TclProgressBar bar;
  RecordParts(bar);
  TclResourceStateList unknownSize;
  // A total size of 0 with 4000 bytes done cannot be turned into a length. Like a null list, it
  // must yield only the frame and the background, which makes two parts.
  unknownSize.Init(1, 0);
  unknownSize.UpdateProceed(unknownSize.Items(0), 4000);
  TclResourceStateList* lists[] = {nullptr, &unknownSize};
  for (TclResourceStateList* list : lists) {
    FDrawn.clear();
    const QImage image = Render(bar, list, QSize(150, 16));
    QCOMPARE(FDrawn.size(), size_t(2));
    EXPECT_FILLED(image, (TclRect{1, 1, 149, 15}), Rgb(kWhite));
  }
}

void ProgressBarTest::fullJobReachesInsideEdge() {
  TclProgressBar bar;
  bar.SetStyle(dsFlat);
  bar.SetProgressSplit(50);
  TclResourceStateList list;
  list.Init(2, 1000);
  list.UpdateProceed(list.Items(0), 500);
  list.UpdateProceed(list.Items(1), 500);
  list.UpdateProceed(nullptr, 0);
  TclResourceStateList empty;
  empty.Init(2, 1000);
  RecordParts(bar);

  QImage image = Render(bar, &list, QSize(150, 16));
  // A finished job's total and last range end at 149, the inside edge, so column 149 of the frame
  // stays blue.
  QVERIFY(FDrawn[2].rect == (TclRect{1, 1, 149, 7}));
  QVERIFY(FDrawn[4].rect == (TclRect{75, 7, 149, 15}));
  EXPECT_FILLED(image, (TclRect{149, 0, 150, 16}), Rgb(kBlue));

  // Nothing done: every piece is empty, with no one-pixel sliver.
  FDrawn.clear();
  image = Render(bar, &empty, QSize(150, 16));
  // Empty pieces have equal left and right edges. They keep their start positions, and the second
  // range still starts at 75.
  QVERIFY(FDrawn[2].rect == (TclRect{1, 1, 1, 7}));
  QVERIFY(FDrawn[3].rect == (TclRect{1, 7, 1, 15}));
  QVERIFY(FDrawn[4].rect == (TclRect{75, 7, 75, 15}));
  EXPECT_FILLED(image, (TclRect{1, 1, 149, 15}), Rgb(kWhite));
}

void ProgressBarTest::thinPiecesAreFlat_data() {
  QTest::addColumn<int>("orientation");
  QTest::addColumn<int>("thickness");
  QTest::addColumn<bool>("flat");
  QTest::newRow("horizontal 2") << int(doHorisontal) << 2 << true;
  QTest::newRow("horizontal 3") << int(doHorisontal) << 3 << false;
  QTest::newRow("vertical 2") << int(doVertical) << 2 << true;
  QTest::newRow("vertical 3") << int(doVertical) << 3 << false;
}

// On a 2-pixel piece no shading is applied. On 3 pixels the first row already gets the -10 shade,
// so it reads (0, 118, 0) instead of green.
void ProgressBarTest::thinPiecesAreFlat() {
  // Total bar only, no frame: the piece is the whole thickness of the bar.
  QFETCH(int, orientation);
  QFETCH(int, thickness);
  QFETCH(bool, flat);
  TclProgressBar bar;
  bar.SetOrientation(TclDrawOrientation(orientation));
  bar.SetBorderStyle(bsNone);
  bar.SetOptions({dpDrawTotal});
  TclResourceStateList list;
  list.Init(1, 100);
  list.UpdateProceed(list.Items(0), 100);
  const bool horizontal = orientation == doHorisontal;
  const QSize size = horizontal ? QSize(40, thickness) : QSize(thickness, 40);

  const QImage image = Render(bar, &list, size);

  // Scheme 1 total colour for psUnknown is green. On a 3-pixel piece the -10 band (the two
  // rows or columns before the last two) is cut to the first one.
  const QColor first = image.pixelColor(0, 0);
  QCOMPARE(first, flat ? Rgb(kGreen) : QColor(0, 118, 0));
  const TclRect whole{0, 0, size.width(), size.height()};
  if (flat) EXPECT_FILLED(image, whole, Rgb(kGreen));
}

void ProgressBarTest::customDrawCanReplaceParts() {
  // The split is left at its default of 25 (settersRaiseChangedOnlyOnChange shows that 25 is no
  // change), so the 14 inside rows give the total bar rows 1..3.
  TclProgressBar bar;
  bar.SetStyle(dsFlat);
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psProcess);
  bar.OnCustomDraw = [](TclProgressBar*, TclProgressBarItemType type, QPainter* canvas,
                        const TclRect& rect, TColor, bool& handled) {
    if (type == gitBackGround) {
      canvas->fillRect(rect.ToQRect(), Qt::gray);
      handled = true;
    }
    // Marking the frame handled without drawing it skips the bar's own blue frame.
    if (type == gitFrame) handled = true;
  };
  const QImage image = Render(bar, &list, QSize(150, 16));
  // The bitmap starts black; the frame was left to the handler, which drew nothing.
  EXPECT_FILLED(image, (TclRect{0, 0, 150, 1}), QColor(Qt::black));
  EXPECT_FILLED(image, (TclRect{100, 1, 149, 15}), QColor(Qt::gray));
  EXPECT_FILLED(image, (TclRect{1, 1, 90, 4}), Rgb(kGreen));  // split 25: rows 1..3
}

void ProgressBarTest::failingHandlerLeavesTargetUntouched() {
  TclProgressBar bar;
  TclResourceStateList list;
  MakeTwoRangeJob(list, psProcess, psProcess);
  bar.OnCustomDraw = [](TclProgressBar*, TclProgressBarItemType type, QPainter*, const TclRect&,
                        TColor, bool&) {
    if (type == gitProcessItem) throw std::runtime_error("handler failed");
  };
  QImage image(150, 16, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    // The exception passes through Draw. The test also requires that nothing reaches the painter
    // when a handler throws partway through, so the whole image must stay magenta.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, bar.Draw(&list, &painter, image.rect()));
  }
  EXPECT_FILLED(image, (TclRect{0, 0, 150, 16}), QColor(Qt::magenta));
}

void ProgressBarTest::shadeColor_data() {
  QTest::addColumn<TColor>("color");
  QTest::addColumn<int>("delta");
  QTest::addColumn<TColor>("expected");
  // Each component gets the delta added on its own, and a component that would leave 0..255 keeps
  // its old value. For example, (250, 100, 20) + 30 gives 250 for red (since 280 is out of range),
  // 130 and 50. A colour with clSystemColor or a palette high byte is returned unchanged.
  QTest::newRow("light +30 keeps") << RGBColor(240, 240, 240) << 30 << RGBColor(240, 240, 240);
  QTest::newRow("light -30") << RGBColor(240, 240, 240) << -30 << RGBColor(210, 210, 210);
  QTest::newRow("mixed +10") << RGBColor(250, 100, 20) << 10 << RGBColor(250, 110, 30);
  QTest::newRow("mixed +30") << RGBColor(250, 100, 20) << 30 << RGBColor(250, 130, 50);
  QTest::newRow("dark -30 keeps") << RGBColor(20, 29, 30) << -30 << RGBColor(20, 29, 0);
  QTest::newRow("to the limits") << RGBColor(225, 30, 0) << 30 << RGBColor(255, 60, 30);
  QTest::newRow("system colour") << (clSystemColor | COLOR_BTNFACE) << 30
                                 << (clSystemColor | COLOR_BTNFACE);
  QTest::newRow("palette colour") << TColor(0x02102030) << -10 << TColor(0x02102030);
}

void ProgressBarTest::shadeColor() {
  QFETCH(TColor, color);
  QFETCH(int, delta);
  QFETCH(TColor, expected);
  QCOMPARE(TclProgressBar::ShadeColor(color, delta), expected);
}

void ProgressBarTest::progressLength_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<qint64>("value");
  QTest::addColumn<qint64>("total");
  QTest::addColumn<int>("expected");
  // The result is length * value / total, rounded to the nearest integer with halves going to the
  // even one. For example, 148 * 600 / 1000 = 88.8 gives 89, 7.5 gives 8 and 6.5 gives 6. The 6
  // GiB of 8 GiB row needs 64-bit sizes (148 * 0.75 = 111), and a total of 0 gives 0.
  QTest::newRow("88.8") << 148 << qint64(600) << qint64(1000) << 89;
  QTest::newRow("7.5 to even") << 15 << qint64(50) << qint64(100) << 8;
  QTest::newRow("6.5 to even") << 13 << qint64(50) << qint64(100) << 6;
  QTest::newRow("2.5 to even") << 5 << qint64(1) << qint64(2) << 2;
  QTest::newRow("14.8") << 148 << qint64(100) << qint64(1000) << 15;
  QTest::newRow("above 4 GiB") << 148 << qint64(6) * 1024 * 1024 * 1024
                               << qint64(8) * 1024 * 1024 * 1024 << 111;
  QTest::newRow("no total") << 148 << qint64(10) << qint64(0) << 0;
}

void ProgressBarTest::progressLength() {
  QFETCH(int, length);
  QFETCH(qint64, value);
  QFETCH(qint64, total);
  QFETCH(int, expected);
  QCOMPARE(TclProgressBar::GetProgressLength(length, value, total), expected);
}

void ProgressBarTest::schemeChanges() {
  TclProgressBar bar;
  int changes = 0;
  bar.OnChanged = [&](TclProgressBar* sender) {
    QCOMPARE(sender, &bar);
    ++changes;
  };
  // The bar starts on scheme 1. Changing any single colour switches the scheme to custom and
  // raises OnChanged once.
  TclDrawColors* colors = bar.Colors();
  QCOMPARE(colors->Scheme(), csScheme1);

  colors->SetBackGround(RGBColor(1, 2, 3));
  QCOMPARE(colors->Scheme(), csSchemeCustom);
  QCOMPARE(changes, 1);

  colors->SetScheme(csSchemeCustom);  // cannot be chosen directly
  QCOMPARE(changes, 1);

  colors->SetScheme(csScheme1);
  QCOMPARE(changes, 2);
  QCOMPARE(colors->BackGround(), kWhite);
  QCOMPARE(colors->Frame(), kBlue);
  QVERIFY(colors->ItemColors()->GetStatusColors() == SchemeColors(csScheme1).ItemColors);
  QVERIFY(colors->TotalColors()->GetStatusColors() == SchemeColors(csScheme1).TotalColors);
  QCOMPARE(colors->TotalColors()->StatusFailed(), kRed);
  QCOMPARE(colors->ItemColors()->StatusErrors(), kYellow);

  colors->SetScheme(csScheme3);
  QCOMPARE(colors->BackGround(), RGBColor(0, 85, 229));
  QCOMPARE(colors->TotalColors()->StatusProcess(), RGBColor(20, 101, 41));
  QCOMPARE(changes, 3);

  colors->ItemColors()->SetStatusFailed(RGBColor(214, 13, 23));  // same colour: no change
  QCOMPARE(changes, 3);
  colors->ItemColors()->SetStatusFailed(RGBColor(9, 9, 9));
  QCOMPARE(colors->Scheme(), csSchemeCustom);
  QCOMPARE(changes, 4);

  // Copying whole colour sets: another bar's status colours make the scheme custom; another
  // bar's colour set brings its scheme along.
  TclDrawColors scheme2(nullptr);
  scheme2.SetScheme(csScheme2);
  colors->SetScheme(csScheme2);
  // Assigning another set's status colours makes the scheme custom even though they match scheme
  // 2's item colours. SetColors instead takes the other set's scheme along with its colours.
  colors->SetTotalColors(scheme2.ItemColors());
  QCOMPARE(colors->Scheme(), csSchemeCustom);
  QVERIFY(colors->TotalColors()->GetStatusColors() == SchemeColors(csScheme2).ItemColors);
  bar.SetColors(&scheme2);
  QCOMPARE(colors->Scheme(), csScheme2);
  QCOMPARE(colors->BackGround(), RGBColor(255, 251, 240));
}

void ProgressBarTest::storageRules() {
  TclDrawColors colors(nullptr);
  auto stored = [&colors] {
    return QList<bool>{colors.IsBackGroundStored(), colors.IsFrameStored(), colors.IsSchemeStored(),
                       colors.IsItemColorsStored(), colors.IsTotalColorsStored()};
  };
  // With scheme 1 nothing needs storing. Any other preset stores only the scheme, because every
  // colour follows from it.
  QCOMPARE(stored(), (QList<bool>{false, false, false, false, false}));

  colors.SetScheme(csScheme2);
  QCOMPARE(stored(), (QList<bool>{false, false, true, false, false}));

  colors.SetScheme(csScheme1);
  colors.TotalColors()->SetStatusTerminated(RGBColor(0, 0, 0));
  // Custom now: compared with all black, so every non-black colour is stored.
  QCOMPARE(stored(), (QList<bool>{true, true, true, true, true}));

  colors.SetScheme(csScheme1);
  colors.SetBackGround(RGBColor(0, 0, 0));
  // The background is now black, which matches the custom baseline, so only the background drops
  // out of storage.
  QCOMPARE(stored(), (QList<bool>{false, true, true, true, true}));

  TclStatusColors black(nullptr);
  colors.SetItemColors(&black);
  colors.SetTotalColors(&black);
  colors.SetFrame(RGBColor(0, 0, 0));
  // Black status sets and a black frame leave the scheme as the only stored value.
  QCOMPARE(stored(), (QList<bool>{false, false, true, false, false}));
}

void ProgressBarTest::settersRaiseChangedOnlyOnChange() {
  TclProgressBar bar;
  // A new bar is 150 pixels wide by default.
  QCOMPARE(bar.width(), 150);
  int changes = 0;
  bar.OnChanged = [&](TclProgressBar*) { ++changes; };

  // Each of these calls either sets the current default (split 25, ds3D, bsFrame, doHorisontal,
  // items and total) or passes a split outside 0..100, which is ignored. None of them raises
  // OnChanged, and the split stays 25.
  bar.SetProgressSplit(25);
  bar.SetProgressSplit(101);
  bar.SetProgressSplit(-1);
  bar.SetStyle(ds3D);
  bar.SetBorderStyle(bsFrame);
  bar.SetOrientation(doHorisontal);
  bar.SetOptions({dpDrawItems, dpDrawTotal});
  QCOMPARE(changes, 0);
  QCOMPARE(bar.ProgressSplit(), 25);
  QVERIFY(!bar.IsProgressSplitStored() && !bar.IsOptionsStored() && !bar.IsStyleStored());

  // Both ends of the split range, 0 and 100, are accepted. Each of the six setters raises exactly
  // one change, and every non-default value is then reported as stored.
  bar.SetProgressSplit(100);
  bar.SetProgressSplit(0);
  bar.SetStyle(dsFlat);
  bar.SetBorderStyle(bsNone);
  bar.SetOrientation(doVertical);
  bar.SetOptions({dpDrawItems});
  QCOMPARE(changes, 6);
  QCOMPARE(bar.ProgressSplit(), 0);
  QVERIFY(bar.IsProgressSplitStored() && bar.IsOptionsStored() && bar.IsStyleStored() &&
          bar.IsBorderStyleStored() && bar.IsOrientationStored());
}

void ProgressBarTest::paintUsesOnPaintList() {
  QWidget window;
  window.resize(200, 40);
  auto* bar = new TclProgressBar(&window);
  bar->setGeometry(10, 10, 150, 16);
  bar->SetStyle(dsFlat);
  TclResourceStateList list;
  list.Init(1, 100);
  list.UpdateProceed(list.Items(0), 100);
  int paints = 0;
  // The bar gets the list to paint through the reference parameter of OnPaint.
  bar->OnPaint = [&](TclProgressBar*, TclResourceStateList*& state) {
    ++paints;
    state = &list;
  };

  // Changed only paints while the bar is visible. Before the window is shown, and again after
  // hide, OnPaint is not called.
  bar->Changed();  // not shown yet: no painting
  QCOMPARE(paints, 0);

  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  paints = 0;
  bar->Changed();  // paints at once
  QCOMPARE(paints, 1);
  const QImage image = bar->grab().toImage();
  // Pixel (5, 3) lies in the finished total bar, so it is green. (0, 0) is the blue frame.
  QCOMPARE(image.pixelColor(5, 3), Rgb(kGreen));
  QCOMPARE(image.pixelColor(0, 0), Rgb(kBlue));

  bar->hide();
  paints = 0;
  bar->Changed();
  QCOMPARE(paints, 0);
}

QTEST_MAIN(ProgressBarTest)
#include "progress_bar_test.moc"
