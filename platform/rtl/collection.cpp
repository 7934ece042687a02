/*
 * Keeps the item list in step with item lifetimes. Item constructors and destructors call
 * SetCollection, which goes through InsertItem and RemoveItem, and every structural change ends in
 * Changed, which calls Update only while FUpdateCount is zero. Add and Insert go through AddHeld.
 * AddHeld sets FHoldReports, so the item constructor called by the factory defers the
 * Notify/Update pair until the item is fully built. IDs come from FNextID, which grows on each
 * insertion.
 */
#include "platform/rtl/collection.h"

#include <algorithm>

#include "platform/rtl/exception.h"

TCollectionItem::TCollectionItem(TCollection* collection) {
  SetCollection(collection);
}

TCollectionItem::~TCollectionItem() {
  SetCollection(nullptr);
}

// The item leaves first and joins second, so a move between collections reports cnExtracting in
// the old one before the new one reports the addition.
void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (collection) collection->InsertItem(this);
}

TPersistent* TCollectionItem::GetOwner() const {
  return FCollection;
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index) {
  const int current = Index();
  if (current < 0 || current == index) return;
  auto& items = FCollection->FItems;
  // The range check follows the Index check, so an item without a collection ignores the call.
  // Valid targets are 0..Count()-1.
  if (index < 0 || index >= static_cast<int>(items.size())) throw EListError::OutOfBounds(index);
  items.erase(items.begin() + current);
  items.insert(items.begin() + index, this);
  Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory itemFactory, TPersistent* owner)
    : FItemFactory(std::move(itemFactory)), FOwner(owner) {}

TCollection::~TCollection() {
  FUpdateCount = 1;  // no Update calls while the items go
  Clear();
}

TCollectionItem* TCollection::AddHeld() {
  FHoldReports = true;
  TCollectionItem* item = nullptr;
  try {
    item = FItemFactory(this);
  } catch (...) {
    FHoldReports = false;
    throw;
  }
  // InsertItem consumed the flag when the item's constructor joined this collection.
  const bool joinedInConstructor = !FHoldReports;
  FHoldReports = false;
  if (item->FCollection != this)
    item->SetCollection(this);
  else if (joinedInConstructor)
    Added(item);
  return item;
}

TCollectionItem* TCollection::Add() {
  return AddHeld();
}

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) throw EListError::OutOfBounds(index);
  TCollectionItem* item = AddHeld();
  // Add places the item last and SetIndex then moves it. With index == Count() the item is already
  // there, and SetIndex returns without reporting.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // The item's destructor then sends cnExtracting and Update through RemoveItem.
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError::OutOfBounds(index);
  return FItems[static_cast<std::size_t>(index)];
}

void TCollection::SetItems(int index, const TCollectionItem* source) {
  Items(index)->Assign(source);
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : FItems) {
    if (item->FID == id) return item;
  }
  return nullptr;
}

void TCollection::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count never goes below zero.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  Changed();
}

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* sourceItem : other->FItems) Add()->Assign(sourceItem);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  item->FID = FNextID++;
  if (FHoldReports) {
    FHoldReports = false;  // Add reports this item once its constructor has finished
    return;
  }
  Added(item);
}

void TCollection::Added(TCollectionItem* item) {
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  Notify(item, TCollectionNotification::cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}
