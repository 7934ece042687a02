// JSON text written straight into a string, for answers too large to build as a document
// first (the status of a thousand jobs): no node per value, no copy of the tree, one buffer.
//
// The writer places the commas; the caller keeps objects and arrays balanced and gives each
// member of an object a Key before its value. Strings are escaped, and bytes that are not
// UTF-8 are written as U+FFFD (a file name from an older system may hold any bytes), so the
// text always parses.
//
// Threads: any; one writer per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TJsonText {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view AName);
  void String(std::string_view AValue);
  // A number as the protocol carries it: a decimal string.
  void Decimal(std::int64_t AValue);
  // Text that is already JSON (a value dumped elsewhere).
  void Raw(std::string_view AJson);

  void Reserve(std::size_t ABytes) { FText.reserve(ABytes); }
  const std::string& Text() const { return FText; }
  std::string Take() { return std::move(FText); }

 private:
  void Open(char ABracket);
  void Close(char ABracket);
  void BeforeValue();

  std::string FText;
  std::vector<bool> FFirst;  // per open object or array: no member written yet
  bool FAfterKey = false;
};

// AValue as a JSON string literal, quoted and escaped, appended to AOut.
void AppendJsonString(std::string& AOut, std::string_view AValue);
