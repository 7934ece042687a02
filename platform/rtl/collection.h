// Collections: an ordered list of items of one class that the collection owns.
//
// A collection is made with an item factory, so a subclass decides which item class Add
// creates (ItemFactory<TMyItem>()). An item's constructor puts it into its collection, so
// Collection(), Index() and the collection's owner are usable inside the item's constructor;
// deleting an item (`delete item`, Delete(i), Clear, the collection's destruction) takes it
// out again.
//
// Change notification: after an item is added or removed, after Clear, after an item moved,
// and when an item reports Changed, the collection calls Update(item) - item is nullptr when
// the whole collection may have changed - unless BeginUpdate is pending; the EndUpdate that
// closes the outermost BeginUpdate calls Update(nullptr) once. Notify(item, action) runs for
// each single addition and removal, also while updating.
//
// Items made by Add/Insert are reported (Notify cnAdded, Update) once their constructor has
// finished. An item built directly with `new TMyItem(collection)` is reported from the base
// constructor, before its own fields are initialised.
//
// Threads: a collection belongs to one thread; nothing here locks.
#pragma once

#include <functional>
#include <vector>

#include "platform/rtl/persistent.h"

class TCollection;

enum class TCollectionNotification {
  cnAdded,       // the item was added (its constructor has run when made by Add/Insert)
  cnExtracting,  // the item leaves the collection; from its destructor only the pointer is valid
  cnDeleting     // Delete(i) is about to destroy the item (still intact)
};

class TCollectionItem : public TPersistent {
 public:
  // Inserts the item into collection (when given) at the end.
  explicit TCollectionItem(TCollection* collection);
  // Leaves the collection (Notify cnExtracting, Update(nullptr)).
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item into another collection (or out of any, with nullptr).
  void SetCollection(TCollection* collection);
  TPersistent* GetOwner() const override;

  // Position in the collection, -1 without collection. SetIndex moves the item there and
  // reports Changed(true); an index out of range throws EListError.
  int Index() const;
  virtual void SetIndex(int index);

  // A number unique within the collection, given in order of insertion and never reused.
  int ID() const { return FID; }

 protected:
  // Tells the collection this item changed: Update(this), or Update(nullptr) when allItems
  // (for changes that concern the whole collection). Nothing while the collection updates.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

  // The factory that makes items of class TItem (constructed as `new TItem(collection)`).
  template <class TItem>
  static TItemFactory ItemFactory() {
    return [](TCollection* collection) -> TCollectionItem* { return new TItem(collection); };
  }

  // owner: the object the collection belongs to (Owner()), or nullptr.
  explicit TCollection(TItemFactory itemFactory, TPersistent* owner = nullptr);
  // Destroys every item, without calling Update. By then the subclass part is gone; a
  // subclass whose items or Notify need it while items are destroyed calls Clear() in its
  // own destructor.
  ~TCollection() override;

  TPersistent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  template <class T>
  T* OwnerAs() const {
    return dynamic_cast<T*>(FOwner);
  }

  // Creates an item with the factory at the end / at index (0..Count()). Insert throws
  // EListError for an index out of range.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  // Destroys the item at index (EListError out of range).
  void Delete(int index);
  // Destroys every item, last first, inside one BeginUpdate/EndUpdate.
  void Clear();

  int Count() const { return static_cast<int>(FItems.size()); }
  // The item at index; EListError out of range.
  TCollectionItem* Items(int index) const;
  template <class T>
  T* ItemsAs(int index) const {
    return static_cast<T*>(Items(index));
  }
  // Copies source into the item at index (Items(index)->Assign(source)).
  void SetItems(int index, const TCollectionItem* source);
  // The item with that ID, or nullptr.
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // From another collection: Clear, then one Add per source item, each filled through the
  // new item's Assign, all inside one BeginUpdate/EndUpdate. Other sources: TPersistent.
  void Assign(const TPersistent* source) override;

 protected:
  // Called after changes (see the file comment); item nullptr = the whole collection.
  virtual void Update(TCollectionItem* item);
  // Called for every addition and removal.
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  // Update(nullptr) unless updating.
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void Added(TCollectionItem* item);
  TCollectionItem* AddHeld();

  TItemFactory FItemFactory;
  TPersistent* FOwner;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
  // Set while Add creates an item: its constructor then leaves the reports to Add.
  bool FHoldReports = false;
};
