// Fuzz target for the stored-image reader. The input is read as an image into a component
// whose table has one property of every kind (with a sub-object, a string list, a component
// reference and a collection of items). Checked beyond memory safety: the reader fails only
// with the library's exceptions, the component always leaves its loading state, and whatever
// was applied writes out as an image that reads back into a fresh component and writes out
// again byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/rtl/collection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/component_streaming.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"

namespace {

// Prints which property failed and aborts, so the fuzzer records the input as a crash rather than
// as a silent return.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Shared by the Kind enumeration and the Flags set of each entry, so both take their names from
// these same four.
const TEnumTypeInfo kKindType{{"kdFirst", "kdSecond", "kdThird", "kdFourth"}};

// Sub-object published under "Sub"; its Port starts at 21, the default the table declares for it.
class TSub : public TPersistent {
 public:
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& v) { FHost = v; }
  int Port() const { return FPort; }
  void SetPort(int v) { FPort = v; }

 private:
  std::string FHost;
  int FPort = 21;
};

// Collection item type for Entries; its field starts match the defaults the entry table declares
// (Count 5, Flags 0).
class TEntry : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  int Count() const { return FCount; }
  // Values outside 1..10 are dropped and Count keeps its old value, so an image with Count 0 or 11
  // still leaves 5.
  void SetCount(int v) {
    if (v >= 1 && v <= 10) FCount = v;
  }
  const std::string& Url() const { return FUrl; }
  void SetUrl(const std::string& v) { FUrl = v; }
  std::uint64_t Flags() const { return FFlags; }
  void SetFlags(std::uint64_t v) { FFlags = v; }

 private:
  int FCount = 5;
  std::string FUrl;
  std::uint64_t FFlags = 0;
};

class TTarget : public TComponent {
 public:
  // The collection gets a factory for TEntry items and this component as its owner, so items read
  // from an image are built as TEntry.
  explicit TTarget(TComponent* owner)
      : TComponent(owner), FEntries(TCollection::ItemFactory<TEntry>(), this) {}

  int Number() const { return FNumber; }
  void SetNumber(int v) { FNumber = v; }
  std::int64_t Size() const { return FSize; }
  void SetSize(std::int64_t v) { FSize = v; }
  bool Flag() const { return FFlag; }
  void SetFlag(bool v) { FFlag = v; }
  char16_t Mark() const { return FMark; }
  // Marks below 32 are ignored, so a control character in the image leaves the previous mark in
  // place.
  void SetMark(char16_t v) {
    if (v >= 32) FMark = v;
  }
  int Kind() const { return FKind; }
  void SetKind(int v) { FKind = v; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { FText = v; }
  TSub* Sub() { return &FSub; }
  TStringList* Lines() { return &FLines; }
  TComponent* Link() const { return FLink; }
  void SetLink(TComponent* v) { FLink = v; }
  TCollection* Entries() { return &FEntries; }

  // The three tables are function-local statics, built once on the first call; sub and entry are
  // built first because table refers to them.
  static const TPublishedClass& Table() {
    static const TPublishedClass sub = TPublishedClassBuilder<TSub>("TSub", nullptr)
                                           .String("Host", &TSub::Host, &TSub::SetHost)
                                           .Integer("Port", &TSub::Port, &TSub::SetPort, 21)
                                           .Build();
    static const TPublishedClass entry =
        TPublishedClassBuilder<TEntry>("TEntry", nullptr)
            .Integer("Count", &TEntry::Count, &TEntry::SetCount, 5)
            .String("Url", &TEntry::Url, &TEntry::SetUrl)
            .Set("Flags", &TEntry::Flags, &TEntry::SetFlags, kKindType, 0)
            .Build();
    // Its parent is TComponent's own table, and each default given here matches the field's
    // starting value below.
    static const TPublishedClass table =
        TPublishedClassBuilder<TTarget>("TTarget", &TComponentPublishedClass())
            .Integer("Number", &TTarget::Number, &TTarget::SetNumber, 5000)
            .Int64("Size", &TTarget::Size, &TTarget::SetSize)
            .Boolean("Flag", &TTarget::Flag, &TTarget::SetFlag, true)
            .Char("Mark", &TTarget::Mark, &TTarget::SetMark, 128)
            .Enumeration("Kind", &TTarget::Kind, &TTarget::SetKind, kKindType, 0)
            .String("Text", &TTarget::Text, &TTarget::SetText)
            .Object("Sub", &TTarget::Sub, sub)
            .Object("Lines", &TTarget::Lines, TStringsPublishedClass())
            .Component("Link", &TTarget::Link, &TTarget::SetLink)
            .Collection("Entries", &TTarget::Entries, entry)
            .Build();
    return table;
  }

 private:
  int FNumber = 5000;
  std::int64_t FSize = 0;
  bool FFlag = true;
  char16_t FMark = 128;
  int FKind = 0;
  std::string FText;
  TSub FSub;
  TStringList FLines;
  // Set only by a Component reference in the image; the fuzz fixture offers one component named
  // "Other" for it to point at.
  TComponent* FLink = nullptr;
  TCollection FEntries;
};

// Reads image into target; true when it was read whole.
bool ReadInto(TTarget& target, const std::string& image) {
  TStringStream stream(image);
  try {
    ReadComponentImage(stream, target, TTarget::Table());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string WriteOut(TTarget& target) {
  TStringStream stream;
  WriteComponentImage(stream, target, TTarget::Table());
  return stream.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TComponent owner(nullptr);
  TComponent link(&owner);
  // A named sibling under the same owner gives a Link reference in the image something to resolve
  // to.
  link.SetName("Other");
  auto* target = new TTarget(&owner);
  // The result is ignored: even a partly read image leaves applied properties that must write out
  // and read back.
  ReadInto(*target, std::string(reinterpret_cast<const char*>(data), size));
  // Checked after a failed read too, since the reader must clear these states on its way out.
  Check(!target->HasState(csLoading | csReading), "left in its loading state");

  const std::string image = WriteOut(*target);
  // A second owner and link named the same way, so a Link written out as "Other" resolves in the
  // copy just as it did in the original.
  TComponent owner2(nullptr);
  TComponent link2(&owner2);
  link2.SetName("Other");
  auto* copy = new TTarget(&owner2);
  Check(ReadInto(*copy, image), "a written image does not read back");
  // Comparing images, not fields, checks that reading and writing lose and add nothing between the
  // two passes.
  Check(WriteOut(*copy) == image, "a read-back image writes out differently");
  return 0;
}
