// The errors a job collected, each text with its code, in the order they were added
// (duplicates kept).
//
// Threads: no locks; the owning job reads and writes it on one thread.
#pragma once

#include <string>

#include "platform/rtl/string_list.h"

class TclErrorList {
 public:
  TclErrorList() = default;
  TclErrorList(const TclErrorList&) = delete;
  TclErrorList& operator=(const TclErrorList&) = delete;

  void AddError(const std::string& AError, int AErrorCode);
  void Clear();
  int Count() const;
  // Index is 0-based; out of range throws EListError.
  const std::string& Errors(int Index) const;
  int ErrorCodes(int Index) const;
  // Every text followed by "\r\n"; empty for an empty list.
  std::string Text() const;

 private:
  TStringList FList;  // the code sits in each entry's object slot
};
