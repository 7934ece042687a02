// Tables of published properties: what component streaming writes and reads for a class.
//
// A TPublishedClass lists a class's published properties in declaration order, after those of
// its parent table, each with its kind, its accessors (the class's getter and setter) and the
// rule that decides whether it is written:
//   - integers, 64-bit integers, Booleans, characters, enumerations and sets are written when
//     their value differs from the declared default (a property without a default is always
//     written);
//   - strings when they are not empty (after the image filter, below);
//   - sub-objects through their own table's properties, under "Name.Sub";
//   - component references when set, as the referenced component's name;
//   - collections always, also when empty; string lists when they hold lines.
// A Stored predicate, when given, is asked first: false means "not written".
//
// Tables are built once (typically as function-local statics) with TPublishedClassBuilder and
// never change afterwards, so any thread may read them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/persistent.h"

class TComponent;
class TCollection;
class TStrings;

enum class TPropertyKind {
  pkInteger,  // 32-bit signed
  pkInt64,    // 64-bit signed
  pkBoolean,
  pkChar,  // one UTF-16 code unit
  pkEnumeration,
  pkSet,         // of an enumeration with at most 64 values; bit i = value of ordinal i
  pkString,      // UTF-8
  pkObject,      // an owned sub-object, written through its own table
  pkComponent,   // a reference to a component, by name
  pkCollection,  // a collection, one entry per item
  pkStringList   // the lines of a string list
};

// The identifiers of an enumeration's values, by ordinal.
struct TEnumTypeInfo {
  std::vector<std::string> Names;
};

class TPublishedClass;

struct TPublishedProperty {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::pkInteger;
  // Enumerations and sets: the value names.
  const TEnumTypeInfo* EnumType = nullptr;
  // Ordinal kinds: the stored default. Without one the property is always written.
  std::optional<std::int64_t> Default;
  // When given, a false answer keeps the property out of the image.
  std::function<bool(TPersistent&)> Stored;

  // Ordinal kinds (integer, 64-bit, Boolean 0/1, character code, enumeration ordinal, set
  // bits).
  std::function<std::int64_t(TPersistent&)> GetOrdinal;
  std::function<void(TPersistent&, std::int64_t)> SetOrdinal;
  // Strings. The filters turn the property's value into what the image holds and back (for
  // instance protecting a password); absent filters keep the value as it is.
  std::function<std::string(TPersistent&)> GetString;
  std::function<void(TPersistent&, const std::string&)> SetString;
  std::function<std::string(const std::string&)> ToImage;
  std::function<std::string(const std::string&)> FromImage;
  // Sub-objects: the object and its table.
  std::function<TPersistent*(TPersistent&)> GetObject;
  const TPublishedClass* ObjectClass = nullptr;
  // Component references.
  std::function<TComponent*(TPersistent&)> GetComponent;
  std::function<void(TPersistent&, TComponent*)> SetComponent;
  // Collections: the collection and the table of its items.
  std::function<TCollection*(TPersistent&)> GetCollection;
  const TPublishedClass* ItemClass = nullptr;
  // String lists.
  std::function<TStrings*(TPersistent&)> GetStrings;

  // Whether the property's current value of obj goes into the image (see the file comment).
  bool IsWritten(TPersistent& obj) const;
};

class TPublishedClass {
 public:
  TPublishedClass(std::string className, const TPublishedClass* parent,
                  std::vector<TPublishedProperty> properties);

  const std::string& ClassName() const { return FClassName; }
  const TPublishedClass* Parent() const { return FParent; }
  // The class's own properties, without the parent's.
  const std::vector<TPublishedProperty>& OwnProperties() const { return FProperties; }
  // Every property, the parent's first, in declaration order.
  std::vector<const TPublishedProperty*> AllProperties() const;
  // The property of that name (ASCII case ignored), searching the parents too; nullptr when
  // none.
  const TPublishedProperty* Find(const std::string& name) const;

 private:
  std::string FClassName;
  const TPublishedClass* FParent;
  std::vector<TPublishedProperty> FProperties;
};

// The table of TStrings: one property "Strings", the lines, written when there are any.
const TPublishedClass& TStringsPublishedClass();

// Builds the table of class T. Accessors are member-function pointers of T (or of a base
// of T) or callables taking T&; values are converted to and from the property's kind.
//
//   static const TPublishedClass table =
//       TPublishedClassBuilder<TMyControl>("TMyControl", &TComponentPublishedClass())
//           .Integer("TryCount", &TMyControl::TryCount, &TMyControl::SetTryCount, 5)
//           .String("Password", &TMyControl::Password, &TMyControl::SetPassword)
//           .Build();
template <class T>
class TPublishedClassBuilder {
 public:
  TPublishedClassBuilder(std::string className, const TPublishedClass* parent)
      : FClassName(std::move(className)), FParent(parent) {}

  template <class G, class S>
  TPublishedClassBuilder& Integer(std::string name, G get, S set, std::optional<std::int64_t> def) {
    return Ordinal(std::move(name), TPropertyKind::pkInteger, get, set, def);
  }
  template <class G, class S>
  TPublishedClassBuilder& Int64(std::string name, G get, S set,
                                std::optional<std::int64_t> def = 0) {
    return Ordinal(std::move(name), TPropertyKind::pkInt64, get, set, def);
  }
  template <class G, class S>
  TPublishedClassBuilder& Boolean(std::string name, G get, S set, std::optional<bool> def) {
    std::optional<std::int64_t> d;
    if (def) d = *def ? 1 : 0;
    return Ordinal(std::move(name), TPropertyKind::pkBoolean, get, set, d);
  }
  template <class G, class S>
  TPublishedClassBuilder& Char(std::string name, G get, S set, std::optional<std::int64_t> def) {
    return Ordinal(std::move(name), TPropertyKind::pkChar, get, set, def);
  }
  template <class G, class S>
  TPublishedClassBuilder& Enumeration(std::string name, G get, S set, const TEnumTypeInfo& type,
                                      std::optional<std::int64_t> def) {
    Ordinal(std::move(name), TPropertyKind::pkEnumeration, get, set, def);
    FProperties.back().EnumType = &type;
    return *this;
  }
  // get returns, and set takes, the set as a bit mask (bit i = the value of ordinal i).
  template <class G, class S>
  TPublishedClassBuilder& Set(std::string name, G get, S set, const TEnumTypeInfo& elements,
                              std::uint64_t def) {
    Ordinal(std::move(name), TPropertyKind::pkSet, get, set, static_cast<std::int64_t>(def));
    FProperties.back().EnumType = &elements;
    return *this;
  }
  template <class G, class S>
  TPublishedClassBuilder& String(std::string name, G get, S set) {
    TPublishedProperty p = Make(std::move(name), TPropertyKind::pkString);
    p.GetString = [get](TPersistent& o) { return std::string(std::invoke(get, Self(o))); };
    p.SetString = [set](TPersistent& o, const std::string& v) { std::invoke(set, Self(o), v); };
    return Add(std::move(p));
  }
  // An owned sub-object; get returns a pointer to it.
  template <class G>
  TPublishedClassBuilder& Object(std::string name, G get, const TPublishedClass& objectClass) {
    TPublishedProperty p = Make(std::move(name), TPropertyKind::pkObject);
    p.GetObject = [get](TPersistent& o) -> TPersistent* { return std::invoke(get, Self(o)); };
    p.ObjectClass = &objectClass;
    return Add(std::move(p));
  }
  template <class G, class S>
  TPublishedClassBuilder& Component(std::string name, G get, S set) {
    TPublishedProperty p = Make(std::move(name), TPropertyKind::pkComponent);
    p.GetComponent = [get](TPersistent& o) -> TComponent* { return std::invoke(get, Self(o)); };
    p.SetComponent = [set](TPersistent& o, TComponent* c) { std::invoke(set, Self(o), c); };
    return Add(std::move(p));
  }
  template <class G>
  TPublishedClassBuilder& Collection(std::string name, G get, const TPublishedClass& itemClass) {
    TPublishedProperty p = Make(std::move(name), TPropertyKind::pkCollection);
    p.GetCollection = [get](TPersistent& o) -> TCollection* { return std::invoke(get, Self(o)); };
    p.ItemClass = &itemClass;
    return Add(std::move(p));
  }
  template <class G>
  TPublishedClassBuilder& StringList(std::string name, G get) {
    TPublishedProperty p = Make(std::move(name), TPropertyKind::pkStringList);
    p.GetStrings = [get](TPersistent& o) -> TStrings* { return std::invoke(get, Self(o)); };
    return Add(std::move(p));
  }

  // Modifiers of the property added last.
  TPublishedClassBuilder& Stored(std::function<bool(T&)> stored) {
    FProperties.back().Stored = [stored = std::move(stored)](TPersistent& o) {
      return stored(Self(o));
    };
    return *this;
  }
  TPublishedClassBuilder& ImageFilter(std::function<std::string(const std::string&)> toImage,
                                      std::function<std::string(const std::string&)> fromImage) {
    FProperties.back().ToImage = std::move(toImage);
    FProperties.back().FromImage = std::move(fromImage);
    return *this;
  }

  TPublishedClass Build() { return TPublishedClass(FClassName, FParent, std::move(FProperties)); }

 private:
  static T& Self(TPersistent& o) { return static_cast<T&>(o); }

  TPublishedProperty Make(std::string name, TPropertyKind kind) {
    TPublishedProperty p;
    p.Name = std::move(name);
    p.Kind = kind;
    return p;
  }
  TPublishedClassBuilder& Add(TPublishedProperty p) {
    FProperties.push_back(std::move(p));
    return *this;
  }
  template <class G, class S>
  TPublishedClassBuilder& Ordinal(std::string name, TPropertyKind kind, G get, S set,
                                  std::optional<std::int64_t> def) {
    TPublishedProperty p = Make(std::move(name), kind);
    p.Default = def;
    p.GetOrdinal = [get](TPersistent& o) {
      return static_cast<std::int64_t>(std::invoke(get, Self(o)));
    };
    p.SetOrdinal = [set](TPersistent& o, std::int64_t v) {
      using Arg = typename SetterArg<S>::type;
      std::invoke(set, Self(o), static_cast<Arg>(v));
    };
    return Add(std::move(p));
  }

  // The value type a setter takes: the parameter of a member-function pointer, or int64 for
  // other callables (which convert it themselves).
  template <class F>
  struct SetterArg {
    using type = std::int64_t;
  };
  template <class C, class A>
  struct SetterArg<void (C::*)(A)> {
    using type = std::remove_cvref_t<A>;
  };

  std::string FClassName;
  const TPublishedClass* FParent;
  std::vector<TPublishedProperty> FProperties;
};

// The table of TComponent: Tag (default 0). The name is part of an image's header, not a
// property record.
const TPublishedClass& TComponentPublishedClass();
