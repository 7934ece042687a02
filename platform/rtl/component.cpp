/*
 * Maintains the owner tree and the two-way free-notification links between components.
 * Construction calls InsertComponent on the owner. Destruction, whether through the destructor,
 * Free or an owner's DestroyComponents, ends up in BeforeDestruction, which FDestructionDone
 * limits to one run per object. BeforeDestruction marks the subtree csDestroying, drains
 * FFreeNotifies, destroys the owned components and then leaves the owner. Notification is the hub:
 * it drops the links of removed components and forwards every notice to all owned components.
 */
#include "platform/rtl/component.h"

#include <algorithm>
#include <cctype>

#include "platform/rtl/exception.h"

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // The unsigned char parameters keep std::tolower's argument non-negative for bytes
           // above 0x7F.
           return std::tolower(x) == std::tolower(y);
         });
}

bool IsValidIdent(const std::string& name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  // The scan checks the first byte again, so a byte of 0x80 or above is rejected here even if the
  // locale's isalpha accepted it.
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return c < 0x80 && (std::isalnum(c) || c == '_'); });
}

void Erase(std::vector<TComponent*>& list, TComponent* component) {
  auto it = std::find(list.begin(), list.end(), component);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  BeforeDestruction();
}

void TComponent::BeforeDestruction() {
  if (FDestructionDone) return;
  FDestructionDone = true;
  Destroying();
  // Tell every linked component, newest link first. The link is dropped on both sides
  // before the call, so a receiver that does not call the base cannot make this loop.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Free(TComponent* component) {
  if (!component) return;
  component->BeforeDestruction();
  delete component;
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(
        FormatText("Component name \"%s\" is not a valid identifier", name.c_str()));
  // The owner checks for a duplicate before FName changes, so a throw leaves the old name in
  // place.
  if (FOwner) FOwner->ValidateRename(this, name);
  FName = name;
}

void TComponent::ValidateRename(const TComponent* component, const std::string& newName) const {
  if (newName.empty()) return;
  for (const TComponent* other : FComponents) {
    if (other != component && SameNameIgnoringCase(other->FName, newName))
      throw EComponentError(FormatText("A component named %s already exists", newName.c_str()));
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError::OutOfBounds(index);
  return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  const auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* component : FComponents) {
    if (SameNameIgnoringCase(component->FName, name)) return component;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  // Validation runs before the component leaves its old owner, so a duplicate name throws with
  // ownership unchanged.
  ValidateRename(component, component->FName);
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  Insert(component);
  // The base Notification then passes the opInsert notice to every owned component, including the
  // new one.
  if (HasState(csDesigning)) component->SetDesigning(true);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  // The notice goes out while the component is still listed, so it also receives its own opRemove.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  FComponents.push_back(component);
  component->FOwner = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(FComponents, component);
  component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* component = FComponents.back();
    // The component leaves this owner while it is still whole, so the removal notice to the
    // remaining components refers to an intact object.
    component->BeforeDestruction();
    // BeforeDestruction usually leaves the owner already. Remove runs only if the component is
    // still listed here.
    if (component->FOwner == this) Remove(component);
    delete component;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // Example: for siblings a and b under owner o no link is stored, because o's Notification
  // forwards a's removal to b.
  if (FOwner && component->FOwner == FOwner) return;  // the owner passes notices on
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) != FFreeNotifies.end())
    return;
  FFreeNotifies.push_back(component);
  // The recursive call adds the reverse link. Inside it, the find check sees this component
  // already listed and stops the recursion.
  component->FreeNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
  // Owned components may be created or destroyed by the handlers; walk from the end and
  // re-clamp the index after each call.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    FComponents[static_cast<std::size_t>(i)]->Notification(component, operation);
    --i;
    // Example: with 3 components and i = 2, a handler that deletes two of them leaves a count of
    // 1. i drops to 1 and is then clamped to 0.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

void TComponent::Destroying() {
  if (HasState(csDestroying)) return;
  SetStateFlag(csDestroying, true);
  // The early return on csDestroying keeps an already marked subtree from being walked again.
  for (TComponent* component : FComponents) component->Destroying();
}

void TComponent::Loading() {
  FComponentState |= csLoading | csReading;
}

void TComponent::Loaded() {
  SetStateFlag(csLoading, false);
}

void TComponent::SetDesigning(bool value) {
  SetStateFlag(csDesigning, value);
  for (TComponent* component : FComponents) component->SetDesigning(value);
}

void TComponent::SetStateFlag(TComponentState flag, bool value) {
  if (value)
    FComponentState |= flag;
  else
    FComponentState &= ~flag;
}
