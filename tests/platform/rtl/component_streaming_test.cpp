/*
 * Tests writing a component's published properties to a binary image and reading them back,
 * through WriteComponentImage and ReadComponentImage driven by a TPublishedClass table. TSample
 * declares one property of each simple kind, plus a nested object, a string list, a component link
 * and a collection of TJob items, and its Secret passes through a reversible filter in both
 * directions. The helpers S and T spell out expected bytes as a length-prefixed name or a one-byte
 * value tag. The tests pin the exact byte layout, the round trip through the setters during
 * loading, the alternate encodings a reader accepts and the Stored predicate. They also check that
 * damaged, foreign, truncated and random images stop with an exception but still end loading.
 */
#include "platform/rtl/component_streaming.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"

namespace {

enum class TShade { shRed, shGreen, shBlue };
// Names for TShade in ordinal order, shared by the enumeration property and the set property.
const TEnumTypeInfo kShadeType{{"shRed", "shGreen", "shBlue"}};

class TProxy : public TPersistent {
 public:
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& v) { FServer = v; }
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }

 private:
  std::string FServer;
  int FPort = 8080;
};

class TJob : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  int Threads() const { return FThreads; }
  void SetThreads(int v) {
    // Thread counts outside 1 to 10 are ignored, and the previous value stays.
    if (v >= 1 && v <= 10) FThreads = v;
  }
  const std::string& Url() const { return FUrl; }
  void SetUrl(const std::string& v) { FUrl = v; }
  bool Compress() const { return FCompress; }
  void SetCompress(bool v) { FCompress = v; }

 private:
  int FThreads = 5;
  std::string FUrl;
  bool FCompress = true;
};

// One property of every kind, with defaults that differ from zero where the kind allows.
class TSample : public TComponent {
 public:
  // Passes this component as the owner of the job collection.
  explicit TSample(TComponent* owner = nullptr)
      : TComponent(owner), FJobs(TCollection::ItemFactory<TJob>(), this) {}

  int Count() const { return FCount; }
  void SetCount(int v) {
    // Non-positive counts are ignored; every call notes whether it ran while the component was in
    // its loading state.
    if (v > 0) FCount = v;
    FLoadingSeen = FLoadingSeen || HasState(csLoading);
  }
  std::int64_t Big() const { return FBig; }
  void SetBig(std::int64_t v) { FBig = v; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  char16_t Mark() const { return FMark; }
  void SetMark(char16_t v) { FMark = v; }
  TShade Shade() const { return FShade; }
  void SetShade(TShade v) { FShade = v; }
  std::uint64_t Shades() const { return FShades; }
  void SetShades(std::uint64_t v) { FShades = v; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { FText = v; }
  const std::string& Secret() const { return FSecret; }
  void SetSecret(const std::string& v) { FSecret = v; }
  // Proxy, Hosts and Jobs have getters but no setters, returning pointers to members the sample
  // owns.
  TProxy* Proxy() { return &FProxy; }
  TStringList* Hosts() { return &FHosts; }
  TComponent* Link() const { return FLink; }
  void SetLink(TComponent* v) { FLink = v; }
  TCollection* Jobs() { return &FJobs; }

  void Loaded() override {
    TComponent::Loaded();
    ++FLoadedCalls;
  }

  static const TPublishedClass& Table() {
    // Each table is built once on its first use. The declared defaults equal the fields' initial
    // values, so the writer leaves a fresh object's simple properties out.
    static const TPublishedClass proxy = TPublishedClassBuilder<TProxy>("TProxy", nullptr)
                                             .String("Server", &TProxy::Server, &TProxy::SetServer)
                                             .Integer("Port", &TProxy::Port, &TProxy::SetPort, 8080)
                                             .Build();
    static const TPublishedClass job =
        TPublishedClassBuilder<TJob>("TJob", nullptr)
            .Integer("Threads", &TJob::Threads, &TJob::SetThreads, 5)
            .String("Url", &TJob::Url, &TJob::SetUrl)
            .Boolean("Compress", &TJob::Compress, &TJob::SetCompress, true)
            .Build();
    // The "secret" filter stands in for a protection: reversible, never the clear text.
    static const TPublishedClass table =
        TPublishedClassBuilder<TSample>("TSample", &TComponentPublishedClass())
            .Integer("Count", &TSample::Count, &TSample::SetCount, 5)
            .Int64("Big", &TSample::Big, &TSample::SetBig)
            .Boolean("Enabled", &TSample::Enabled, &TSample::SetEnabled, false)
            .Char("Mark", &TSample::Mark, &TSample::SetMark, 128)
            .Enumeration("Shade", &TSample::Shade, &TSample::SetShade, kShadeType, 1)
            .Set("Shades", &TSample::Shades, &TSample::SetShades, kShadeType, 0b010)
            .String("Text", &TSample::Text, &TSample::SetText)
            .String("Secret", &TSample::Secret, &TSample::SetSecret)
            .ImageFilter(
                [](const std::string& v) { return "~" + std::string(v.rbegin(), v.rend()); },
                [](const std::string& v) {
                  // The read side drops a leading ~ and reverses the rest, and returns a value
                  // without the mark unchanged; hunter2 is written as ~2retnuh and reads back as
                  // hunter2.
                  return v.starts_with("~") ? std::string(v.rbegin(), v.rend() - 1) : v;
                })
            .Object("Proxy", &TSample::Proxy, proxy)
            .Object("Hosts", &TSample::Hosts, TStringsPublishedClass())
            .Component("Link", &TSample::Link, &TSample::SetLink)
            .Collection("Jobs", &TSample::Jobs, job)
            .Build();
    return table;
  }

  int FLoadedCalls = 0;
  bool FLoadingSeen = false;

 private:
  // Initial values match the table's defaults, which is why a fresh TSample writes only the
  // collection.
  int FCount = 5;
  std::int64_t FBig = 0;
  bool FEnabled = false;
  char16_t FMark = 128;
  TShade FShade = TShade::shGreen;
  std::uint64_t FShades = 0b010;
  std::string FText, FSecret;
  TProxy FProxy;
  TStringList FHosts;
  TComponent* FLink = nullptr;
  TCollection FJobs;
};

// Writes into an in-memory stream and returns its bytes.
std::string Write(TSample& sample) {
  TStringStream stream;
  WriteComponentImage(stream, sample, TSample::Table());
  return stream.DataString();
}

// Reads image into sample; returns the fault's message ("" when the image was whole).
std::string Read(TSample& sample, const std::string& image) {
  // Turns any Exception into its message, or "fault" when the message is empty, so a failed read
  // never returns the empty string.
  TStringStream stream(image);
  try {
    ReadComponentImage(stream, sample, TSample::Table());
  } catch (const Exception& e) {
    return e.Message().empty() ? "fault" : e.Message();
  }
  return "";
}

// Bytes of the format, spelled out.
std::string S(const std::string& s) {
  // One length byte and then the text, so it can only spell strings shorter than 256 bytes.
  return std::string(1, static_cast<char>(s.size())) + s;
}
// A single byte holding the value-type tag.
std::string T(TValueType t) {
  return std::string(1, static_cast<char>(t));
}
std::string Header() {
  // The signature, then the class name as the writer records it for a type in an anonymous
  // namespace, then the component's name, which is empty here.
  return "TPF0" + S("(anonymous namespace)::TSample") + S("");
}
// A vaNull byte closes a list, an item, a property section or the component.
const std::string kEnd = T(TValueType::vaNull);
// The collection is written even with no items: its name, the collection tag and an end marker.
const std::string kEmptyJobs = S("Jobs") + T(TValueType::vaCollection) + kEnd;

// Moves every property away from its default, links to the given component and adds two jobs, the
// second with only a Url.
void FillEverything(TSample& s, TComponent* link) {
  s.SetName("Sample1");
  s.SetTag(-7);
  s.SetCount(300);
  s.SetBig(5'000'000'000);
  s.SetEnabled(true);
  s.SetMark(u'?');
  s.SetShade(TShade::shBlue);
  s.SetShades(0b101);
  s.SetText("caf\xC3\xA9");
  s.SetSecret("hunter2");
  s.Proxy()->SetServer("proxy.example");
  s.Proxy()->SetPort(3128);
  s.Hosts()->Add("localhost");
  s.Hosts()->Add("10.0.0.1");
  s.SetLink(link);
  auto* job = static_cast<TJob*>(s.Jobs()->Add());
  job->SetUrl("http://a/x.bin");
  job->SetThreads(3);
  job->SetCompress(false);
  static_cast<TJob*>(s.Jobs()->Add())->SetUrl("ftp://b/y");
}

TEST(ComponentStreaming, ImageHoldsOnlyValuesThatDifferFromTheirDefaultsInTableOrder) {
  TSample fresh;
  // Every simple value equals its default, so only the collection and two end markers follow the
  // header.
  EXPECT_EQ(Write(fresh), Header() + kEmptyJobs + kEnd + kEnd)
      << "defaults are not written; the collection always is";

  TComponent owner(nullptr);
  TSample sample(&owner);
  TComponent link(&owner);
  link.SetName("Link1");
  FillEverything(sample, &link);
  // Properties follow the name in table order. Tag -7 fits one signed byte, Count 300 needs two
  // bytes with the low byte first, and Big needs eight. Mark is a one-character wide string, and
  // Shades lists the members of the set and ends with an empty name. Secret holds the filtered
  // text, nested properties use dotted names, and Link is written as the linked component's name.
  // The second job writes only Url.
  const std::string expected =
      "TPF0" + S("(anonymous namespace)::TSample") + S("Sample1") + S("Tag") +
      T(TValueType::vaInt8) + "\xF9" + S("Count") + T(TValueType::vaInt16) +
      std::string("\x2C\x01", 2) + S("Big") + T(TValueType::vaInt64) +
      std::string("\x00\xF2\x05\x2A\x01\x00\x00\x00", 8) + S("Enabled") + T(TValueType::vaTrue) +
      S("Mark") + T(TValueType::vaWString) + std::string("\x01\x00\x00\x00?\x00", 6) + S("Shade") +
      T(TValueType::vaIdent) + S("shBlue") + S("Shades") + T(TValueType::vaSet) + S("shRed") +
      S("shBlue") + S("") + S("Text") + T(TValueType::vaUTF8String) +
      std::string("\x05\x00\x00\x00", 4) + "caf\xC3\xA9" + S("Secret") + T(TValueType::vaString) +
      S("~2retnuh") + S("Proxy.Server") + T(TValueType::vaString) + S("proxy.example") +
      S("Proxy.Port") + T(TValueType::vaInt16) + std::string("\x38\x0C", 2) + S("Hosts.Strings") +
      T(TValueType::vaList) + T(TValueType::vaString) + S("localhost") + T(TValueType::vaString) +
      S("10.0.0.1") + kEnd + S("Link") + T(TValueType::vaIdent) + S("Link1") + S("Jobs") +
      T(TValueType::vaCollection) + T(TValueType::vaList) + S("Threads") + T(TValueType::vaInt8) +
      "\x03" + S("Url") + T(TValueType::vaString) + S("http://a/x.bin") + S("Compress") +
      T(TValueType::vaFalse) + kEnd + T(TValueType::vaList) + S("Url") + T(TValueType::vaString) +
      S("ftp://b/y") + kEnd + kEnd + kEnd + kEnd;
  EXPECT_EQ(Write(sample), expected);
}

TEST(ComponentStreaming, ReadRestoresEveryKindThroughTheSetters) {
  TComponent owner(nullptr);
  TSample source(&owner);
  TComponent link(&owner);
  link.SetName("Link1");
  FillEverything(source, &link);
  const std::string image = Write(source);

  // The target lives under another owner that holds a component with the same name, and the test
  // expects Link to resolve to that one.
  TComponent otherOwner(nullptr);
  TComponent otherLink(&otherOwner);
  otherLink.SetName("Link1");
  TSample target(&otherOwner);
  ASSERT_EQ(Read(target, image), "");
  EXPECT_EQ(target.Name(), "Sample1");
  EXPECT_EQ(target.Tag(), -7);
  EXPECT_EQ(target.Count(), 300);
  EXPECT_EQ(target.Big(), 5'000'000'000);
  EXPECT_TRUE(target.Enabled());
  EXPECT_EQ(target.Mark(), u'?');
  EXPECT_EQ(target.Shade(), TShade::shBlue);
  EXPECT_EQ(target.Shades(), 0b101u);
  EXPECT_EQ(target.Text(), "caf\xC3\xA9");
  EXPECT_EQ(target.Secret(), "hunter2");
  EXPECT_EQ(target.Proxy()->Server(), "proxy.example");
  EXPECT_EQ(target.Proxy()->Port(), 3128);
  EXPECT_EQ(target.Hosts()->Text(), "localhost\r\n10.0.0.1\r\n");
  EXPECT_EQ(target.Link(), &otherLink);
  ASSERT_EQ(target.Jobs()->Count(), 2);
  auto* job = target.Jobs()->ItemsAs<TJob>(0);
  EXPECT_EQ(job->Url(), "http://a/x.bin");
  EXPECT_EQ(job->Threads(), 3);
  EXPECT_FALSE(job->Compress());
  // The second job never wrote Threads, so it keeps the default 5.
  EXPECT_EQ(target.Jobs()->ItemsAs<TJob>(1)->Threads(), 5);
  EXPECT_TRUE(target.FLoadingSeen) << "setters run while the component is loading";
  EXPECT_EQ(target.FLoadedCalls, 1);
  EXPECT_FALSE(target.HasState(csLoading | csReading));
  // Writing the loaded target must reproduce the image byte for byte.
  EXPECT_EQ(Write(target), image) << "reads back to the same image";
}

TEST(ComponentStreaming, StoredEmptyCollectionKeepsTheItemsOthersReplaceThem) {
  TSample target;
  static_cast<TJob*>(target.Jobs()->Add())->SetUrl("kept");
  // An image whose collection has no items leaves the existing item in place.
  ASSERT_EQ(Read(target, Header() + kEmptyJobs + kEnd + kEnd), "");
  ASSERT_EQ(target.Jobs()->Count(), 1);
  EXPECT_EQ(target.Jobs()->ItemsAs<TJob>(0)->Url(), "kept");

  const std::string oneJob = S("Jobs") + T(TValueType::vaCollection) + T(TValueType::vaList) +
                             S("Url") + T(TValueType::vaString) + S("new") + kEnd + kEnd;
  // An image that carries items replaces the existing ones.
  ASSERT_EQ(Read(target, Header() + oneJob + kEnd + kEnd), "");
  ASSERT_EQ(target.Jobs()->Count(), 1);
  EXPECT_EQ(target.Jobs()->ItemsAs<TJob>(0)->Url(), "new");
}

TEST(ComponentStreaming, ValuesAreAcceptedInEveryEncodingOfTheirKind) {
  TSample target;
  // Count arrives as a 64-bit integer, Text as a long string, Secret as a wide string and Mark as
  // a 16-bit integer. One property name and one identifier differ in letter case, Link is nil, and
  // the collection has a one-byte integer before its single empty item.
  const std::string image =
      Header() + S("Count") + T(TValueType::vaInt64) + std::string("\x09\0\0\0\0\0\0\0", 8) +
      S("Text") + T(TValueType::vaLString) + std::string("\x02\0\0\0", 4) + "ok" + S("Secret") +
      T(TValueType::vaWString) + std::string("\x02\0\0\0a\0\xE9\0", 8) + S("Mark") +
      T(TValueType::vaInt16) + std::string("\x20\x20", 2) + S("shade") + T(TValueType::vaIdent) +
      S("SHRED") + S("Link") + T(TValueType::vaNil) + S("Jobs") + T(TValueType::vaCollection) +
      T(TValueType::vaInt8) + std::string(1, '\0') + T(TValueType::vaList) + kEnd + kEnd + kEnd +
      kEnd;
  ASSERT_EQ(Read(target, image), "");
  EXPECT_EQ(target.Count(), 9);
  EXPECT_EQ(target.Text(), "ok");
  EXPECT_EQ(target.Secret(), "a\xC3\xA9")
      << "a clear value without the filter's mark reads as it is";
  // The 16-bit integer becomes the character with that code.
  EXPECT_EQ(target.Mark(), u'\x2020');
  EXPECT_EQ(target.Shade(), TShade::shRed);
  EXPECT_EQ(target.Jobs()->Count(), 1);
}

TEST(ComponentStreaming, CharacterSurvivesEvenAsALoneSurrogate) {
  TSample source, target;
  // An unpaired high surrogate must pass through the wide-string encoding unchanged.
  source.SetMark(u'\xD800');
  ASSERT_EQ(Read(target, Write(source)), "");
  EXPECT_EQ(target.Mark(), u'\xD800');
}

// A colour-set style rule: a value is kept out of the image when a predicate says it is
// implied by another property, even when it differs from its declared default.
TEST(ComponentStreaming, StoredPredicateIsAskedBeforeTheDefaultRule) {
  // The predicate comes after Port and decides whether Port is stored: it keeps Port out when it
  // equals 0 with no server, or 3128 with one.
  static const TPublishedClass table =
      TPublishedClassBuilder<TProxy>("TProxy", nullptr)
          .String("Server", &TProxy::Server, &TProxy::SetServer)
          .Integer("Port", &TProxy::Port, &TProxy::SetPort, 8080)
          .Stored([](TProxy& p) { return p.Port() != (p.Server().empty() ? 0 : 3128); })
          .Build();
  TProxy proxy;
  // Writes the proxy with this local table each time it is called.
  const auto image = [&] {
    TStringStream stream;
    WriteComponentImage(stream, proxy, table);
    return stream.DataString();
  };
  const std::string header = "TPF0" + S("(anonymous namespace)::TProxy") + S("");
  proxy.SetPort(0);
  EXPECT_EQ(image(), header + kEnd + kEnd) << "implied by the predicate";
  proxy.SetServer("s");
  proxy.SetPort(8080);
  EXPECT_EQ(image(), header + S("Server") + T(TValueType::vaString) + S("s") + kEnd + kEnd)
      << "the predicate agrees, but the value is the default";
  proxy.SetPort(80);
  // Port 80 differs from both 8080 and 3128, so it is written, and it fits one byte.
  EXPECT_EQ(image(), header + S("Server") + T(TValueType::vaString) + S("s") + S("Port") +
                         T(TValueType::vaInt8) + "\x50" + kEnd + kEnd);
}

// Each damaged image stops at its fault: what came before stays applied, the rest keeps its
// value, and the component still leaves its loading state through Loaded.
TEST(ComponentStreaming, DamagedImageAppliesWhatCameBeforeTheFault) {
  // A valid Count of 7 comes before each damage, so every case must leave it applied.
  const std::string before = Header() + S("Count") + T(TValueType::vaInt8) + "\x07";
  const std::string text = S("Text") + T(TValueType::vaString) + S("after");
  // The cases cover cut-off records and names, unknown or mistyped properties, an out-of-range
  // integer, unknown identifiers and tags, string lengths far beyond the data, dotted paths
  // through non-objects, an item without a list, a child component and a missing end marker.
  // Several are followed by a valid Text record that must not be applied.
  struct Case {
    const char* what;
    std::string damage;
  } cases[] = {
      {"truncated record", S("Text") + T(TValueType::vaString) +
                               "\x05"
                               "af"},
      {"truncated name",
       "\x09"
       "Te"},
      {"unknown property", S("Nope") + T(TValueType::vaInt8) + "\x01" + text},
      {"wrong type", S("Enabled") + T(TValueType::vaInt8) + "\x01" + text},
      {"integer out of range", S("Count") + T(TValueType::vaInt64) + std::string(8, '\x7F') + text},
      {"unknown enumeration value", S("Shade") + T(TValueType::vaIdent) + S("shPink") + text},
      {"unknown tag", S("Text") + "\xEE" + text},
      {"huge string", S("Text") + T(TValueType::vaLString) +
                          "\xFF\xFF\xFF\xFF"
                          "after"},
      {"huge wide string", S("Text") + T(TValueType::vaWString) +
                               "\xFF\xFF\xFF\x7F"
                               "after"},
      {"path through a value", S("Count.Port") + T(TValueType::vaInt8) + "\x01" + text},
      {"object as a value", S("Proxy") + T(TValueType::vaInt8) + "\x01" + text},
      {"item without list", S("Jobs") + T(TValueType::vaCollection) + S("Url") + text},
      {"child component", kEnd + S("TChild") + S("c") + kEnd + kEnd},
      {"no end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSample target;
    // Starting Text at "unchanged" makes any later Text record that was applied show up.
    target.SetText("unchanged");
    EXPECT_NE(Read(target, before + c.damage), "");
    EXPECT_EQ(target.Count(), 7);
    EXPECT_EQ(target.Text(), "unchanged");
    EXPECT_EQ(target.Jobs()->Count(), 0);
    // Loaded runs exactly once even though the read failed, and both the loading and reading
    // states are cleared.
    EXPECT_EQ(target.FLoadedCalls, 1);
    EXPECT_FALSE(target.HasState(csLoading | csReading));
  }
}

TEST(ComponentStreaming, ForeignDataIsRefusedBeforeAnythingIsApplied) {
  // Empty input, a cut-off signature, another format's leading bytes and a different signature
  // must all fail.
  for (const std::string& image : {std::string(), std::string("TPF"), std::string("PK\3\4....."),
                                   "TPF1" + S("X") + S("") + kEnd + kEnd}) {
    TSample target;
    EXPECT_NE(Read(target, image), "");
    // Loaded is still called once, even though nothing was applied.
    EXPECT_EQ(target.FLoadedCalls, 1);
  }
}

// Every prefix of a full image and a run of random images: the reader only ever throws.
TEST(ComponentStreaming, TruncatedAndRandomImagesNeverCrash) {
  TComponent owner(nullptr);
  TSample source(&owner);
  TComponent link(&owner);
  link.SetName("Link1");
  FillEverything(source, &link);
  const std::string image = Write(source);
  // Each strict prefix must fail, because the full image ends in end markers that the reader
  // requires.
  for (std::size_t n = 0; n < image.size(); ++n) {
    TSample target;
    EXPECT_NE(Read(target, image.substr(0, n)), "") << n;
  }
  // The fixed seed makes the 3000 mutated images the same on every run; each writes one to four
  // random bytes at random positions.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = image;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // The cast keeps only the low byte of each random number.
      mutated[random() % mutated.size()] = static_cast<char>(random());
    }
    TSample target;
    // The result is not checked, because a mutation may still form a valid image; only that
    // loading ends is required.
    Read(target, mutated);
    EXPECT_FALSE(target.HasState(csLoading));
  }
}

}  // namespace
