/*
 * TStrings builds appending, moving, searching, text splitting, name=value access, copying and
 * file input and output entirely on the virtual storage calls Count, Strings, Objects,
 * InsertObject, Delete and Clear, so a subclass gains all of them by supplying storage.
 * TStringList backs that storage with a vector of string and object pairs and overrides Move and
 * Exchange to shift items directly. Multi-step operations run between BeginUpdate and EndUpdate,
 * whose nesting count lets TStringList raise OnChanging and OnChange once for the whole operation
 * instead of once per step. Each such operation ends its update on normal and exceptional exits
 * alike, so the count stays balanced.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>
#include <cctype>

#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/text_encoding.h"

// ---- TStrings ----

int TStrings::AddObject(const std::string& value, std::intptr_t object) {
  // The new line goes at the current Count, so that is the index it will have; on a 3-line list it
  // returns 3.
  const int index = Count();
  InsertObject(index, value, object);
  return index;
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  try {
    const std::string value = Strings(curIndex);
    const std::intptr_t object = Objects(curIndex);
    // This is checked against the Count before Delete. Once the line is removed the list is one
    // shorter, so any newIndex below the old Count is still a valid insert position (0..new
    // Count).
    if (newIndex < 0 || newIndex >= Count()) throw EListError::OutOfBounds(newIndex);
    Delete(curIndex);
    InsertObject(newIndex, value, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  try {
    // The first line and its object are copied out before SetStrings and SetObjects overwrite
    // them, then written into index2.
    const std::string value = Strings(index1);
    const std::intptr_t object = Objects(index1);
    SetStrings(index1, Strings(index2));
    SetObjects(index1, Objects(index2));
    SetStrings(index2, value);
    SetObjects(index2, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  // The case-sensitive path returns std::string's own compare result, which may be any negative or
  // positive value, not only -1 or 1.
  if (FCaseSensitive) return a.compare(b);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are cast to unsigned char first because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 would give as plain char.
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common prefix is equal, the shorter string sorts first: "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int TStrings::IndexOf(const std::string& value) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(Strings(i), value) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(std::intptr_t object) const {
  for (int i = 0; i < Count(); ++i) {
    if (Objects(i) == object) return i;
  }
  return -1;
}

std::string TStrings::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Strings(i);
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      Add(std::string(text.substr(start, end - start)));
      // A CR directly followed by LF is one break, so "a\r\nb" gives two lines while "a\r\rb"
      // gives "a", "" and "b". A break at the very end moves start to text.size(), so the loop
      // stops without adding an empty line.
      if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        ++end;
      start = end + 1;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::Names(int index) const {
  const std::string& line = Strings(index);
  // Only the first '=' splits the line: "a=b=c" has the name "a" and the value "b=c".
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && CompareStrings(std::string_view(line).substr(0, eq), name) == 0)
      return i;
  }
  return -1;
}

std::string TStrings::Values(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
  const int index = IndexOfName(name);
  // An empty value removes the line rather than storing "name=", so Values returns "" either way.
  if (value.empty()) {
    if (index >= 0) Delete(index);
  } else if (index >= 0) {
    SetStrings(index, name + "=" + value);
  } else {
    Add(name + "=" + value);
  }
}

void TStrings::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TStrings*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning a list to itself would otherwise Clear it before copying and lose every line.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    AddStrings(*other);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::AddStrings(const TStrings& source) {
  BeginUpdate();
  try {
    // Because the count is read once, a 2-line list that appends itself ends with 4 lines instead
    // of looping forever.
    const int count = source.Count();  // source may be this list
    for (int i = 0; i < count; ++i) AddObject(source.Strings(i), source.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // Only the strings are compared, byte for byte whatever CaseSensitive says; objects are
    // ignored.
    if (Strings(i) != other.Strings(i)) return false;
  }
  return true;
}

void TStrings::BeginUpdate() {
  // The post-increment means only the step from 0 to 1 reports the start of an update.
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count never goes negative.
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::LoadFromStream(TStream& stream) {
  const std::int64_t remaining = stream.Size() - stream.Position();
  // A position past the end gives a negative remainder, which is clamped to an empty read.
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  SetText(DecodeTextBytes(bytes));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringList ----

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError::OutOfBounds(index);
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].FString;
}

void TStringList::SetStrings(int index, const std::string& value) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<std::size_t>(index)].FString = value;
  Changed();
}

std::intptr_t TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].FObject;
}

void TStringList::SetObjects(int index, std::intptr_t object) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<std::size_t>(index)].FObject = object;
  Changed();
}

void TStringList::InsertObject(int index, const std::string& value, std::intptr_t object) {
  // Unlike the other index checks, Count() itself is allowed here and means append.
  if (index < 0 || index > Count()) throw EListError::OutOfBounds(index);
  Changing();
  FItems.insert(FItems.begin() + index, TStringItem{value, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no events.
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // Both indexes are checked before Changing, so a bad index throws without raising any event. The
  // insert after the erase is valid because newIndex is below the old size.
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  Changing();
  TStringItem item = std::move(FItems[static_cast<std::size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
  Changed();
}

void TStringList::SetUpdateState(bool updating) {
  // One OnChanging when the outermost update begins, one OnChange when it ends.
  if (updating) {
    if (FOnChanging) FOnChanging(this);
  } else {
    if (FOnChange) FOnChange(this);
  }
}

void TStringList::Changing() {
  // Inside an update the per-change events are suppressed, and SetUpdateState raises them once at
  // the edges of the update instead.
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}
