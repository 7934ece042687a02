#include "engine/foundation/error_list.h"

void TclErrorList::AddError(const std::string& AError, int AErrorCode) {
  FList.AddObject(AError, static_cast<std::intptr_t>(AErrorCode));
}

void TclErrorList::Clear() {
  FList.Clear();
}

int TclErrorList::Count() const {
  return FList.Count();
}

const std::string& TclErrorList::Errors(int Index) const {
  return FList.Strings(Index);
}

int TclErrorList::ErrorCodes(int Index) const {
  return static_cast<int>(FList.Objects(Index));
}

std::string TclErrorList::Text() const {
  return FList.Text();
}
