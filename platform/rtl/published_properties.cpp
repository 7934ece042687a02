/*
 * Implements the tables' lookups and the write rule. Each table points to its parent, and
 * AllProperties and Find walk that chain. The two built-in tables are function-local statics,
 * built on the first call.
 */
#include "platform/rtl/published_properties.h"

#include <strings.h>

#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"

bool TPublishedProperty::IsWritten(TPersistent& obj) const {
  // The Stored predicate can veto a property of any kind before its value is read.
  if (Stored && !Stored(obj)) return false;
  switch (Kind) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
    case TPropertyKind::pkBoolean:
    case TPropertyKind::pkChar:
    case TPropertyKind::pkEnumeration:
    case TPropertyKind::pkSet:
      // Tag, with default 0, is written for 5 and skipped for 0; without a default, every value is
      // written.
      return !Default || GetOrdinal(obj) != *Default;
    case TPropertyKind::pkString:
      // The getter's value is tested as it is, before any ToImage filter.
      return !GetString(obj).empty();
    case TPropertyKind::pkComponent:
      return GetComponent(obj) != nullptr;
    case TPropertyKind::pkStringList: {
      TStrings* strings = GetStrings(obj);
      return strings != nullptr && strings->Count() > 0;
    }
    case TPropertyKind::pkObject:
      return GetObject(obj) != nullptr;
    case TPropertyKind::pkCollection:
      return GetCollection(obj) != nullptr;
  }
  return false;
}

TPublishedClass::TPublishedClass(std::string className, const TPublishedClass* parent,
                                 std::vector<TPublishedProperty> properties)
    : FClassName(std::move(className)), FParent(parent), FProperties(std::move(properties)) {}

std::vector<const TPublishedProperty*> TPublishedClass::AllProperties() const {
  std::vector<const TPublishedProperty*> all;
  // The recursion puts the root table's properties first.
  if (FParent != nullptr) all = FParent->AllProperties();
  for (const TPublishedProperty& p : FProperties) all.push_back(&p);
  return all;
}

const TPublishedProperty* TPublishedClass::Find(const std::string& name) const {
  // Own properties are searched before the parent's, so a redeclared name finds the derived entry.
  for (const TPublishedClass* c = this; c != nullptr; c = c->FParent) {
    for (const TPublishedProperty& p : c->FProperties) {
      // The length check keeps a name with an embedded NUL from matching on its prefix alone.
      if (strcasecmp(p.Name.c_str(), name.c_str()) == 0 && p.Name.size() == name.size()) {
        return &p;
      }
    }
  }
  return nullptr;
}

const TPublishedClass& TStringsPublishedClass() {
  // The getter returns the list itself, so its lines are the table's single property.
  static const TPublishedClass table = TPublishedClassBuilder<TStrings>("TStrings", nullptr)
                                           .StringList("Strings", [](TStrings& s) { return &s; })
                                           .Build();
  return table;
}

const TPublishedClass& TComponentPublishedClass() {
  static const TPublishedClass table = TPublishedClassBuilder<TComponent>("TComponent", nullptr)
                                           .Integer("Tag", &TComponent::Tag, &TComponent::SetTag, 0)
                                           .Build();
  return table;
}
