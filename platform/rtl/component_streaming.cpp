/*
 * Turns a published-property object into a tagged binary image and reads it back. An image holds a
 * 4-byte signature, the class name and the component name, then property records, each a
 * short-string name plus a TValueType tag and its data. One vaNull ends the properties and another
 * ends the child list. TImageWriter and TImageReader do the byte-level encoding, and the reader
 * checks every read against the stream size. WriteProperties and ReadProperties walk a
 * TPublishedClass and store object properties under dotted names. ReadComponentImage brackets
 * reading with Loading and Loaded and rethrows a fault only after Loaded.
 */
#include "platform/rtl/component_streaming.h"

#include <strings.h>

#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_encoding.h"

namespace {

// Written first and compared byte for byte by ReadRoot; any other first four bytes fault.
constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

// ---- Writing ------------------------------------------------------------------------------

class TImageWriter {
 public:
  explicit TImageWriter(TStream& stream) : FStream(stream) {}

  void Bytes(const void* data, std::size_t size) {
    if (size > 0) FStream.WriteBuffer(data, static_cast<std::int64_t>(size));
  }
  void Byte(std::uint8_t b) { Bytes(&b, 1); }
  void Tag(TValueType t) { Byte(static_cast<std::uint8_t>(t)); }
  // Writes the low size bytes, least significant first: v = 0x1234 with size 2 gives 34 12.
  void LittleEndian(std::uint64_t v, int size) {
    std::uint8_t buf[8];
    for (int i = 0; i < size; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Bytes(buf, static_cast<std::size_t>(size));
  }
  void ShortString(const std::string& s) {
    // A short string keeps its length in one byte, so 255 is its limit. The message shows at most
    // 64 bytes of the name.
    if (s.size() > 255) throw EWriteError("Name too long for a stored image: " + s.substr(0, 64));
    Byte(static_cast<std::uint8_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  // Picks the smallest of 1, 2, 4 or 8 bytes that holds v: 100 gives vaInt8, 300 gives vaInt16 and
  // 70000 gives vaInt32. Negative values go out in two's complement, and the reader's signed casts
  // sign-extend them back.
  void Integer(std::int64_t v) {
    if (v >= std::numeric_limits<std::int8_t>::min() &&
        v <= std::numeric_limits<std::int8_t>::max()) {
      Tag(TValueType::vaInt8);
      LittleEndian(static_cast<std::uint64_t>(v), 1);
    } else if (v >= std::numeric_limits<std::int16_t>::min() &&
               v <= std::numeric_limits<std::int16_t>::max()) {
      Tag(TValueType::vaInt16);
      LittleEndian(static_cast<std::uint64_t>(v), 2);
    } else if (v >= std::numeric_limits<std::int32_t>::min() &&
               v <= std::numeric_limits<std::int32_t>::max()) {
      Tag(TValueType::vaInt32);
      LittleEndian(static_cast<std::uint64_t>(v), 4);
    } else {
      Tag(TValueType::vaInt64);
      LittleEndian(static_cast<std::uint64_t>(v), 8);
    }
  }
  // ASCII text as a plain string (short or long); anything else as UTF-8.
  void String(const std::string& s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Example: "abc" becomes vaString, 3 and the bytes. 300 ASCII bytes become vaLString with a
    // 4-byte length. Any byte of 0x80 or above selects vaUTF8String.
    if (ascii && s.size() <= 255) {
      Tag(TValueType::vaString);
      Byte(static_cast<std::uint8_t>(s.size()));
    } else {
      if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw EWriteError("Text too long for a stored image");
      }
      Tag(ascii ? TValueType::vaLString : TValueType::vaUTF8String);
      LittleEndian(s.size(), 4);
    }
    Bytes(s.data(), s.size());
  }
  // A character is stored as a one-unit wide string: the tag, a 4-byte count of 1, then the UTF-16
  // unit.
  void Char(char16_t c) {
    Tag(TValueType::vaWString);
    LittleEndian(1, 4);
    LittleEndian(c, 2);
  }

 private:
  TStream& FStream;
};

void WriteProperties(TImageWriter& w, TPersistent& obj, const TPublishedClass& cls,
                     const std::string& prefix);

// The ordinal indexes EnumType->Names, so a value outside that range has no name to write.
const std::string& EnumName(const TPublishedProperty& p, std::int64_t ordinal) {
  if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(p.EnumType->Names.size())) {
    throw EWriteError("Invalid value of property " + p.Name);
  }
  return p.EnumType->Names[static_cast<std::size_t>(ordinal)];
}

void WriteProperty(TImageWriter& w, TPersistent& obj, const TPublishedProperty& p,
                   const std::string& prefix) {
  const std::string name = prefix + p.Name;
  switch (p.Kind) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
      w.ShortString(name);
      w.Integer(p.GetOrdinal(obj));
      break;
    case TPropertyKind::pkBoolean:
      w.ShortString(name);
      w.Tag(p.GetOrdinal(obj) != 0 ? TValueType::vaTrue : TValueType::vaFalse);
      break;
    case TPropertyKind::pkChar:
      w.ShortString(name);
      w.Char(static_cast<char16_t>(p.GetOrdinal(obj)));
      break;
    case TPropertyKind::pkEnumeration: {
      const std::string& value = EnumName(p, p.GetOrdinal(obj));
      w.ShortString(name);
      w.Tag(TValueType::vaIdent);
      w.ShortString(value);
      break;
    }
    case TPropertyKind::pkSet: {
      const auto bits = static_cast<std::uint64_t>(p.GetOrdinal(obj));
      w.ShortString(name);
      w.Tag(TValueType::vaSet);
      // Bit i stands for Names[i]. Names past the 64th have no bit and are never written. The zero
      // byte after them is an empty name that ends the set.
      for (std::size_t i = 0; i < p.EnumType->Names.size() && i < 64; ++i) {
        if ((bits >> i) & 1u) w.ShortString(p.EnumType->Names[i]);
      }
      w.Byte(0);
      break;
    }
    case TPropertyKind::pkString: {
      std::string value = p.GetString(obj);
      if (p.ToImage) value = p.ToImage(value);
      // Empty text, judged after ToImage, writes no record, so reading leaves such a property at
      // its current value.
      if (value.empty()) break;
      w.ShortString(name);
      w.String(value);
      break;
    }
    case TPropertyKind::pkObject:
      // No record of its own: the sub-object's properties are written with this property's name
      // and a dot as prefix, which ReadProperty later splits.
      WriteProperties(w, *p.GetObject(obj), *p.ObjectClass, name + ".");
      break;
    case TPropertyKind::pkComponent: {
      const std::string& target = p.GetComponent(obj)->Name();
      if (target.empty()) break;  // an unnamed component cannot be found again
      w.ShortString(name);
      w.Tag(TValueType::vaIdent);
      w.ShortString(target);
      break;
    }
    case TPropertyKind::pkCollection: {
      TCollection* collection = p.GetCollection(obj);
      // A list the reader would refuse is not written: the previous image stays whole.
      if (collection->Count() > kMaxImageCollectionItems) {
        throw EWriteError(
            FormatText("%s holds %d entries, more than the %d a stored image may "
                       "hold; nothing was stored",
                       name.c_str(), collection->Count(), kMaxImageCollectionItems));
      }
      w.ShortString(name);
      w.Tag(TValueType::vaCollection);
      // Each item is written as vaList, its properties, then vaNull. A final vaNull closes the
      // collection.
      for (int i = 0; i < collection->Count(); ++i) {
        w.Tag(TValueType::vaList);
        WriteProperties(w, *collection->Items(i), *p.ItemClass, "");
        w.Tag(TValueType::vaNull);
      }
      w.Tag(TValueType::vaNull);
      break;
    }
    case TPropertyKind::pkStringList: {
      TStrings* strings = p.GetStrings(obj);
      w.ShortString(name);
      w.Tag(TValueType::vaList);
      for (int i = 0; i < strings->Count(); ++i) w.String(strings->Strings(i));
      w.Tag(TValueType::vaNull);
      break;
    }
  }
}

// IsWritten decides for each property, and the order follows AllProperties.
void WriteProperties(TImageWriter& w, TPersistent& obj, const TPublishedClass& cls,
                     const std::string& prefix) {
  for (const TPublishedProperty* p : cls.AllProperties()) {
    if (p->IsWritten(obj)) WriteProperty(w, obj, *p, prefix);
  }
}

// ---- Reading ------------------------------------------------------------------------------

[[noreturn]] void Fault(const std::string& what) {
  throw EReadError(what);
}

class TImageReader {
 public:
  // The position and end are tracked here, so every read is checked against the stream size
  // without asking the stream again.
  explicit TImageReader(TStream& stream)
      : FStream(stream), FPosition(stream.Position()), FEnd(stream.Size()) {}

  std::int64_t Remaining() const { return FEnd > FPosition ? FEnd - FPosition : 0; }

  void Bytes(void* data, std::int64_t size) {
    // A negative or oversized length faults before the stream is touched, so a corrupt length
    // cannot read past the end.
    if (size < 0 || size > Remaining()) Fault("Stored image ends early");
    if (size == 0) return;
    if (FStream.Read(data, size) != size) Fault("Stored image ends early");
    FPosition += size;
  }
  std::uint8_t Byte() {
    std::uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  TValueType Tag() { return static_cast<TValueType>(Byte()); }
  TValueType PeekTag() {
    TValueType t = Tag();
    // Steps back over the byte Tag consumed and keeps FPosition in step with the stream.
    FStream.Seek(-1, TSeekOrigin::soCurrent);
    --FPosition;
    return t;
  }
  bool EndOfList() { return PeekTag() == TValueType::vaNull; }
  void ListEnd() {
    if (Tag() != TValueType::vaNull) Fault("End of list expected in stored image");
  }
  std::uint64_t LittleEndian(int size) {
    std::uint8_t buf[8];
    Bytes(buf, size);
    std::uint64_t v = 0;
    // Builds the value with the last byte as the most significant: buf {34, 12} gives 0x1234.
    for (int i = size - 1; i >= 0; --i) v = v << 8 | buf[i];
    return v;
  }
  std::string Text(std::int64_t size) {
    // A length larger than what is left faults before the string is allocated, so a corrupt 4-byte
    // length cannot force a huge allocation.
    if (size > Remaining()) Fault("Stored image ends early");  // before allocating
    std::string s(static_cast<std::size_t>(size), '\0');
    Bytes(s.data(), size);
    return s;
  }
  std::string ShortString() { return Text(Byte()); }

  static bool IsIntegerTag(TValueType t) {
    return t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32 ||
           t == TValueType::vaInt64;
  }
  std::int64_t IntegerData(TValueType t) {
    switch (t) {
      case TValueType::vaInt8:
        // Casting through the signed type of that width sign-extends: the byte FF read as vaInt8
        // gives -1.
        return static_cast<std::int8_t>(LittleEndian(1));
      case TValueType::vaInt16:
        return static_cast<std::int16_t>(LittleEndian(2));
      case TValueType::vaInt32:
        return static_cast<std::int32_t>(LittleEndian(4));
      case TValueType::vaInt64:
        return static_cast<std::int64_t>(LittleEndian(8));
      default:
        Fault("Integer expected in stored image");
    }
  }
  static bool IsStringTag(TValueType t) {
    return t == TValueType::vaString || t == TValueType::vaLString || t == TValueType::vaWString ||
           t == TValueType::vaUTF8String;
  }
  // The text of a string value as UTF-8.
  std::string StringData(TValueType t) {
    switch (t) {
      case TValueType::vaString:
        return Text(Byte());
      case TValueType::vaLString:
      case TValueType::vaUTF8String:
        return Text(static_cast<std::int64_t>(LittleEndian(4)));
      case TValueType::vaWString: {
        const auto units = static_cast<std::int64_t>(LittleEndian(4));
        // Each unit takes 2 bytes. Checking units * 2 against what is left bounds the allocation,
        // as Text does.
        if (units * 2 > Remaining()) Fault("Stored image ends early");
        std::u16string text(static_cast<std::size_t>(units), u'\0');
        for (char16_t& c : text) c = static_cast<char16_t>(LittleEndian(2));
        // Converted so that every text property receives UTF-8.
        return Utf16ToUtf8(text);
      }
      default:
        Fault("Text expected in stored image");
    }
  }

 private:
  TStream& FStream;
  std::int64_t FPosition;
  std::int64_t FEnd;
};

struct TReadContext {
  TImageReader& FReader;
  TComponent* FRootComponent;
};

void ReadProperties(TReadContext& ctx, TPersistent& obj, const TPublishedClass& cls);

std::int64_t EnumOrdinal(const TPublishedProperty& p, const std::string& name) {
  const std::vector<std::string>& names = p.EnumType->Names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are matched ignoring case. The size check skips strcasecmp for names of other lengths.
    if (names[i].size() == name.size() && strcasecmp(names[i].c_str(), name.c_str()) == 0) {
      return static_cast<std::int64_t>(i);
    }
  }
  Fault("Invalid value of property " + p.Name);
}

// The name is looked up among the root's own components, then among its owner's, so references to
// the root's siblings resolve. Any other name gives nullptr, and the property keeps its value.
TComponent* ResolveComponent(const TReadContext& ctx, const std::string& name) {
  TComponent* root = ctx.FRootComponent;
  if (root == nullptr || name.empty()) return nullptr;
  if (TComponent* found = root->FindComponent(name)) return found;
  if (root->Owner() != nullptr) return root->Owner()->FindComponent(name);
  return nullptr;
}

void ReadCollection(TReadContext& ctx, TCollection& collection, const TPublishedClass& itemClass) {
  TImageReader& r = ctx.FReader;
  collection.BeginUpdate();
  try {
    // An empty list in the image keeps the existing items; any item present replaces them all.
    if (!r.EndOfList()) collection.Clear();
    int count = 0;
    while (!r.EndOfList()) {
      if (TImageReader::IsIntegerTag(r.PeekTag())) r.IntegerData(r.Tag());  // item order
      if (r.Tag() != TValueType::vaList) Fault("Collection item expected in stored image");
      // This is the same limit the writer enforces, so the writer never produces an image this
      // reader refuses.
      if (++count > kMaxImageCollectionItems) Fault("Too many collection items in stored image");
      // Add builds the item with the factory. The update count held here postpones Update calls
      // until EndUpdate.
      ReadProperties(ctx, *collection.Add(), itemClass);
    }
    r.ListEnd();
  } catch (...) {
    // EndUpdate runs on both paths, so a faulty image does not leave the collection stuck in
    // updating.
    collection.EndUpdate();
    throw;
  }
  collection.EndUpdate();
}

void ReadValue(TReadContext& ctx, TPersistent& obj, const TPublishedProperty& p) {
  TImageReader& r = ctx.FReader;
  const TValueType t = r.Tag();
  const auto wrongType = [&p]() { Fault("Invalid value of property " + p.Name); };
  switch (p.Kind) {
    case TPropertyKind::pkInteger: {
      if (!TImageReader::IsIntegerTag(t)) wrongType();
      const std::int64_t v = r.IntegerData(t);
      // pkInteger accepts 32-bit values only. A stored vaInt64 that fits is accepted; one that
      // does not fit faults.
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        wrongType();
      }
      p.SetOrdinal(obj, v);
      break;
    }
    case TPropertyKind::pkInt64:
      if (!TImageReader::IsIntegerTag(t)) wrongType();
      p.SetOrdinal(obj, r.IntegerData(t));
      break;
    case TPropertyKind::pkBoolean:
      if (t != TValueType::vaTrue && t != TValueType::vaFalse) wrongType();
      p.SetOrdinal(obj, t == TValueType::vaTrue ? 1 : 0);
      break;
    case TPropertyKind::pkChar: {
      // -1 marks "no valid code". A string of more than one UTF-16 unit leaves it there and faults
      // below.
      std::int64_t code = -1;
      if (TImageReader::IsIntegerTag(t)) {
        code = r.IntegerData(t);
      } else if (t == TValueType::vaWString) {
        // One code unit as written, also a lone surrogate, which text conversion would lose.
        if (r.LittleEndian(4) != 1) wrongType();
        code = static_cast<std::int64_t>(r.LittleEndian(2));
      } else if (TImageReader::IsStringTag(t)) {
        const std::u16string text = Utf8ToUtf16(r.StringData(t));
        if (text.size() == 1) code = text[0];
      } else {
        wrongType();
      }
      // Example: vaInt8 65 gives 'A', while 70000 from vaInt32 is out of range and faults.
      if (code < 0 || code > 0xFFFF) wrongType();
      p.SetOrdinal(obj, code);
      break;
    }
    case TPropertyKind::pkEnumeration:
      if (t != TValueType::vaIdent) wrongType();
      p.SetOrdinal(obj, EnumOrdinal(p, r.ShortString()));
      break;
    case TPropertyKind::pkSet: {
      if (t != TValueType::vaSet) wrongType();
      std::uint64_t bits = 0;
      // The set ends at an empty name, and each listed name sets the bit of its ordinal.
      for (std::string name = r.ShortString(); !name.empty(); name = r.ShortString()) {
        const std::int64_t ordinal = EnumOrdinal(p, name);
        // Ordinals of 64 and above cannot be shifted into a 64-bit mask.
        if (ordinal >= 64) wrongType();
        bits |= std::uint64_t{1} << ordinal;
      }
      p.SetOrdinal(obj, static_cast<std::int64_t>(bits));
      break;
    }
    case TPropertyKind::pkString: {
      if (!TImageReader::IsStringTag(t)) wrongType();
      std::string value = r.StringData(t);
      p.SetString(obj, p.FromImage ? p.FromImage(value) : value);
      break;
    }
    case TPropertyKind::pkComponent:
      // vaNil clears the reference; an unresolved name leaves the current value.
      if (t == TValueType::vaNil) {
        p.SetComponent(obj, nullptr);
      } else if (t == TValueType::vaIdent) {
        if (TComponent* target = ResolveComponent(ctx, r.ShortString()))
          p.SetComponent(obj, target);
      } else {
        wrongType();
      }
      break;
    case TPropertyKind::pkCollection:
      if (t != TValueType::vaCollection) wrongType();
      ReadCollection(ctx, *p.GetCollection(obj), *p.ItemClass);
      break;
    case TPropertyKind::pkStringList: {
      if (t != TValueType::vaList) wrongType();
      // All lines are read first, so a fault partway through leaves the string list unchanged.
      std::vector<std::string> lines;
      while (!r.EndOfList()) {
        const TValueType lineTag = r.Tag();
        if (!TImageReader::IsStringTag(lineTag)) wrongType();
        lines.push_back(r.StringData(lineTag));
      }
      r.ListEnd();
      TStrings* strings = p.GetStrings(obj);
      strings->BeginUpdate();
      try {
        strings->Clear();
        for (const std::string& line : lines) strings->Add(line);
      } catch (...) {
        strings->EndUpdate();
        throw;
      }
      strings->EndUpdate();
      break;
    }
    case TPropertyKind::pkObject:
      // Object properties are reached only through dotted names, never as a value of their own.
      wrongType();
  }
}

// Reads one record: the (dotted) name leads through sub-objects to the property it sets.
void ReadProperty(TReadContext& ctx, TPersistent& obj, const TPublishedClass& cls) {
  const std::string path = ctx.FReader.ShortString();
  TPersistent* target = &obj;
  const TPublishedClass* targetClass = &cls;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // Example: "Font.Size" gives the part "Font" with a dot found, then "Size" with npos, where
    // substr(start, npos) takes the rest.
    const std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
    const TPublishedProperty* p = targetClass->Find(part);
    if (p == nullptr) {
      Fault(FormatText("Error reading %s.%s: property %s does not exist", cls.ClassName().c_str(),
                       path.c_str(), part.c_str()));
    }
    if (dot == std::string::npos) {
      ReadValue(ctx, *target, *p);
      return;
    }
    // Only a non-null object property can be walked through. Anything else in the middle of the
    // path faults.
    if (p->Kind != TPropertyKind::pkObject || p->GetObject(*target) == nullptr) {
      Fault(FormatText("Error reading %s.%s: %s has no properties", cls.ClassName().c_str(),
                       path.c_str(), part.c_str()));
    }
    target = p->GetObject(*target);
    targetClass = p->ObjectClass;
    start = dot + 1;
  }
}

// Records run until a vaNull tag, which ListEnd then consumes.
void ReadProperties(TReadContext& ctx, TPersistent& obj, const TPublishedClass& cls) {
  while (!ctx.FReader.EndOfList()) ReadProperty(ctx, obj, cls);
  ctx.FReader.ListEnd();
}

void ReadRoot(TImageReader& r, TPersistent& root, TComponent* component,
              const TPublishedClass& rootClass) {
  char signature[4];
  r.Bytes(signature, 4);
  if (std::memcmp(signature, kSignature, 4) != 0) Fault("Invalid stored image format");
  // Optional flags byte of the root's header; a child position follows when its bit 2 is set.
  const TValueType first = r.PeekTag();
  // A first byte from 0xF0 to 0xFF is taken as flags. Any lower value is the class name's length
  // byte.
  if ((static_cast<std::uint8_t>(first) & 0xF0) == 0xF0) {
    const std::uint8_t flags = r.Byte();
    if (flags & 0x02) r.IntegerData(r.Tag());
  }
  r.ShortString();  // the class name: the image is read into the given object
  const std::string name = r.ShortString();
  // SetName can throw for an invalid or duplicate name, and ReadComponentImage reports that like
  // any other fault.
  if (component != nullptr) component->SetName(name);
  TReadContext ctx{r, component};
  ReadProperties(ctx, root, rootClass);
  // The image's second vaNull ends the child list, and only an empty list is accepted.
  if (!r.EndOfList()) Fault("Child components in a stored image are not supported");
  r.ListEnd();
}

}  // namespace

void WriteComponentImage(TStream& stream, TPersistent& root, const TPublishedClass& rootClass) {
  auto* component = dynamic_cast<TComponent*>(&root);
  // csWriting stays set for the whole write and is cleared after success and after an exception
  // alike.
  if (component != nullptr) component->SetWriting(true);
  try {
    TImageWriter w(stream);
    w.Bytes(kSignature, 4);
    w.ShortString(root.ClassName());
    w.ShortString(component != nullptr ? component->Name() : std::string());
    WriteProperties(w, root, rootClass, "");
    // The first vaNull ends the root's properties; the second ends its empty list of children.
    w.Tag(TValueType::vaNull);
    w.Tag(TValueType::vaNull);
  } catch (...) {
    if (component != nullptr) component->SetWriting(false);
    throw;
  }
  if (component != nullptr) component->SetWriting(false);
}

void ReadComponentImage(TStream& stream, TPersistent& root, const TPublishedClass& rootClass) {
  auto* component = dynamic_cast<TComponent*>(&root);
  // csLoading and csReading are set before anything is read.
  if (component != nullptr) component->Loading();
  std::exception_ptr fault;
  try {
    TImageReader r(stream);
    ReadRoot(r, root, component, rootClass);
  } catch (...) {
    // The fault is held so that SetReading(false) and Loaded also run for a damaged image, with
    // the records before the fault already applied.
    fault = std::current_exception();
  }
  if (component != nullptr) {
    component->SetReading(false);
    component->Loaded();
  }
  // Rethrown only after Loaded, so the caller still sees the EReadError or whatever else was
  // thrown.
  if (fault) std::rethrow_exception(fault);
}
