/*
 * Builds the request text by joining its source lines with no separators.
 */
#include "engine/manager/prepared_http_request.h"

std::string TclHttpRequest::RequestText() const {
  std::string result;
  for (int i = 0; i < FRequestSource.Count(); ++i) result += FRequestSource.Strings(i);
  return result;
}
