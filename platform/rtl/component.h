// Components: objects that own other components, carry a name, and tell each other when one
// of them is inserted into an owner or goes away.
//
// Ownership: a component created with `new X(owner)` belongs to owner, which destroys it in
// its own destruction (last inserted first). `delete` on an owned component removes it from
// its owner. Free notification: a.FreeNotification(&b) links a and b, so that when either is
// destroyed the other's Notification(dying, opRemove) runs; components of the same owner need
// no link, because an owner passes every notification it receives on to all the components
// it owns.
//
// Destruction order: C++ destroys a derived object's members before the base destructor
// runs, so anything observers may still reach must outlive the notices. BeforeDestruction()
// marks the component csDestroying, sends the removal notices to linked components, destroys
// the owned components and leaves the owner, while the whole object is still intact. Owners
// call it for the components they destroy, and Free() calls it before deleting; a subclass
// whose members observers touch calls it at the start of its own destructor (it runs once).
//
// Threads: a component tree belongs to one thread; nothing here locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/persistent.h"

enum class TOperation { opInsert, opRemove };

// ComponentState flags.
using TComponentState = std::uint32_t;
constexpr TComponentState csLoading = 1u << 0;     // being read from a stored image
constexpr TComponentState csReading = 1u << 1;     // its properties are being read
constexpr TComponentState csWriting = 1u << 2;     // its properties are being written
constexpr TComponentState csDestroying = 1u << 3;  // BeforeDestruction has begun
constexpr TComponentState csDesigning = 1u << 4;   // edited in a designer (never set by the engine)

class TComponent : public TPersistent {
 public:
  // Inserts the new component into owner (when given), which raises owner's
  // Notification(this, opInsert) and passes it to owner's other components.
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  // Runs the destruction notices and destroys the owned components; see the file comment.
  // Safe to call more than once.
  void BeforeDestruction();
  // BeforeDestruction, then delete. Null is ignored.
  static void Free(TComponent* component);

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }

  // The name: empty, or an identifier (letter or '_' then letters, digits, '_'). Two
  // components of one owner may not share a name (compared without regard to ASCII case).
  // SetName throws EComponentError for an invalid or duplicate name.
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);

  // A free number for the user.
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t tag) { FTag = tag; }

  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentState flags) const { return (FComponentState & flags) != 0; }

  // Owned components, in insertion order. Components(i) throws EListError out of range.
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  // Position in the owner's list, -1 without owner.
  int ComponentIndex() const;
  // The owned component with that name (ASCII case ignored), or nullptr; "" finds nothing.
  TComponent* FindComponent(const std::string& name) const;

  // Moves ownership: InsertComponent takes a component from its current owner (if any).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Destroys every owned component, last first.
  void DestroyComponents();

  // Links this component and component for removal notices (see the file comment).
  void FreeNotification(TComponent* component);
  // Undoes FreeNotification in both directions.
  void RemoveFreeNotification(TComponent* component);

  // Loading from a stored image: Loading() sets csLoading and csReading; the reader clears
  // csReading with SetReading(false) when the properties are read, and calls Loaded() at the
  // end, which clears csLoading. Overrides of Loaded call the base first.
  void Loading();
  virtual void Loaded();
  void SetReading(bool value) { SetStateFlag(csReading, value); }
  void SetWriting(bool value) { SetStateFlag(csWriting, value); }
  // Sets or clears csDesigning here and in every owned component.
  void SetDesigning(bool value);

  // Receives insert and removal notices. The base forgets a removed component's link and
  // passes the notice on to every owned component; overrides call the base. During opRemove
  // the removed component may be partly destroyed: compare the pointer, do not call it.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void SetStateFlag(TComponentState flag, bool value);
  void ValidateRename(const TComponent* component, const std::string& newName) const;
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  // Marks this component and everything it owns csDestroying.
  void Destroying();

  TComponent* FOwner = nullptr;
  std::string FName;
  std::intptr_t FTag = 0;
  TComponentState FComponentState = 0;
  bool FDestructionDone = false;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};
