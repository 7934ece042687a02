// The root of assignable objects. Assign copies another object's state into this one: the
// source is asked to copy itself into the target (AssignTo), so either class may know the
// other. When neither does, EConvertError "Cannot assign a <source> to a <target>" is thrown.
#pragma once

#include <functional>
#include <string>

class TPersistent;

// An event that only names its sender.
using TNotifyEvent = std::function<void(TPersistent* sender)>;

class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies source into this object. Overrides handle the source classes they know and call
  // the base for the rest; the base hands over to source->AssignTo(this). A null source
  // throws EConvertError naming "nil".
  virtual void Assign(const TPersistent* source);

  // The object's class name as written in the source ("TclResourceStateList"); derived from
  // the dynamic type, so subclasses need not override it.
  virtual std::string ClassName() const;

  // The object that owns this one in a containment tree (a collection's owner, an item's
  // collection, a component's owner), or nullptr.
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  // Copies this object into dest when this class knows dest's class. Overrides handle the
  // classes they know and call the base for the rest, which throws EConvertError.
  virtual void AssignTo(TPersistent* dest) const;

  // Throws EConvertError for an assignment from source (nullptr reads "nil") to this object.
  [[noreturn]] void AssignError(const TPersistent* source) const;
};
