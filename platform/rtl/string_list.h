// String lists: an ordered list of UTF-8 lines, each with an object slot, plus the text
// conventions built on them (the whole text, name=value lines, loading and saving files).
//
// TStrings holds the behaviour shared by every list and leaves storage to subclasses;
// TStringList stores the lines in memory and raises OnChanging/OnChange around each change.
//
// Object slot: each line carries one std::intptr_t, either a plain integer code or a pointer
// (AddObject(s, ptr), ObjectAs<T>(i)). The list never owns what a pointer refers to.
//
// Comparisons (IndexOf, IndexOfName, Values) ignore ASCII case unless CaseSensitive is set;
// other characters compare byte for byte.
//
// Threads: a list belongs to one thread; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/persistent.h"

class TStream;

class TStrings : public TPersistent {
 public:
  // Storage the subclass supplies. Index arguments out of range throw EListError.
  virtual int Count() const = 0;
  virtual const std::string& Strings(int index) const = 0;
  virtual void SetStrings(int index, const std::string& value) = 0;
  virtual std::intptr_t Objects(int index) const = 0;
  virtual void SetObjects(int index, std::intptr_t object) = 0;
  // Inserts at index 0..Count().
  virtual void InsertObject(int index, const std::string& value, std::intptr_t object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  template <class T>
  void SetObjects(int index, T* object) {
    SetObjects(index, reinterpret_cast<std::intptr_t>(object));
  }
  template <class T>
  T* ObjectAs(int index) const {
    return reinterpret_cast<T*>(Objects(index));
  }

  // Appends; returns the new line's index.
  int Add(const std::string& value) { return AddObject(value, 0); }
  virtual int AddObject(const std::string& value, std::intptr_t object);
  template <class T>
  int AddObject(const std::string& value, T* object) {
    return AddObject(value, reinterpret_cast<std::intptr_t>(object));
  }
  void Insert(int index, const std::string& value) { InsertObject(index, value, 0); }
  // Moves a line (with its object) from curIndex to newIndex; swaps two lines.
  virtual void Move(int curIndex, int newIndex);
  virtual void Exchange(int index1, int index2);

  // First line equal to value / first line whose object is object; -1 when none.
  virtual int IndexOf(const std::string& value) const;
  int IndexOfObject(std::intptr_t object) const;

  // Every line followed by "\r\n" (so an empty list gives "" and one empty line "\r\n").
  std::string Text() const;
  // Replaces the lines by text split at CR LF, LF or CR; a final line break adds no empty
  // line, "" gives no lines.
  void SetText(std::string_view text);

  // Name=value lines. Names(i) is the text before the first '=' of line i ("" without '=');
  // ValueFromIndex(i) the text after it. Values(name) is the value of the first line with
  // that name ("" when none). SetValues replaces that line's value or appends "name=value";
  // an empty value deletes the line.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(const std::string& name) const;
  std::string Values(const std::string& name) const;
  void SetValues(const std::string& name, const std::string& value);

  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }

  // Replaces the lines (and objects) by those of another TStrings, inside one update.
  void Assign(const TPersistent* source) override;
  // Appends the lines (and objects) of another list.
  void AddStrings(const TStrings& source);
  bool Equals(const TStrings& other) const;

  // Nested updates: subclasses are told when the first begins and the last ends.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Reads the rest of the stream (from its position) / the whole file and replaces the lines
  // by its text; the encoding is recognised as DecodeTextBytes says. The file forms throw
  // EFOpenError / EFCreateError, the stream forms whatever the stream throws.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes Text() as UTF-8 without a byte-order mark.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

 protected:
  // Called when the first BeginUpdate starts (true) and the last EndUpdate ends (false).
  virtual void SetUpdateState(bool updating);
  // Compares two lines or names under CaseSensitive; 0 when equal.
  int CompareStrings(std::string_view a, std::string_view b) const;

 private:
  bool FCaseSensitive = false;
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
 public:
  TStringList() = default;

  int Count() const override { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const override;
  void SetStrings(int index, const std::string& value) override;
  std::intptr_t Objects(int index) const override;
  void SetObjects(int index, std::intptr_t object) override;
  using TStrings::SetObjects;
  void InsertObject(int index, const std::string& value, std::intptr_t object) override;
  void Delete(int index) override;
  void Clear() override;
  void Move(int curIndex, int newIndex) override;
  void Exchange(int index1, int index2) override;

  // Raised before / after every change of the lines or objects, except between
  // BeginUpdate and EndUpdate, which raise them once at the start and once at the end.
  const TNotifyEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TNotifyEvent handler) { FOnChanging = std::move(handler); }
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

 protected:
  void SetUpdateState(bool updating) override;
  virtual void Changing();
  virtual void Changed();

 private:
  struct TStringItem {
    std::string FString;
    std::intptr_t FObject = 0;
  };
  void CheckIndex(int index) const;

  std::vector<TStringItem> FItems;
  TNotifyEvent FOnChanging;
  TNotifyEvent FOnChange;
};
