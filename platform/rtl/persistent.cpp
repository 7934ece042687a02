/*
 * Assign asks the source to copy itself into this object, and the base AssignTo turns that back
 * into an error naming both classes by their runtime type's demangled name.
 */
#include "platform/rtl/persistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/rtl/exception.h"

void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const {
  dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source ? source->ClassName() : "nil";
  throw EConvertError(
      FormatText("Cannot assign a %s to a %s", sourceName.c_str(), ClassName().c_str()));
}

std::string TPersistent::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the mangled name is used instead.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}
