// A prepared HTTP request: extra header lines and a request text. An item that is given one
// sends its header lines with every request and, with UseHttpRequest, appends the request
// text to its URL as a query. Items refer to it without owning it and forget it when it is
// destroyed (free notification through the control).
#pragma once

#include <string>

#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"

class TclHttpRequest : public TComponent {
 public:
  explicit TclHttpRequest(TComponent* AOwner) : TComponent(AOwner) {}

  // Header lines ("Name: value"), one per line.
  TStrings* HeaderSource() { return &FHeaderSource; }
  const TStrings* HeaderSource() const { return &FHeaderSource; }
  // The request text as lines; RequestText joins them without line breaks.
  TStrings* RequestSource() { return &FRequestSource; }
  const TStrings* RequestSource() const { return &FRequestSource; }
  std::string RequestText() const;

 private:
  TStringList FHeaderSource;
  TStringList FRequestSource;
};
