/*
 * Tests TCollection and TCollectionItem through TRangeList, which logs each Notify and Update call
 * it receives. Update also sums the Pos fields of all items, and TRangeItem starts Pos at 7, so
 * each logged sum shows whether a report saw fully constructed items. The tests trace the order of
 * reports on add, delete, direct item deletion and clear, and how BeginUpdate holds back Update
 * until the outermost EndUpdate. They also move items with Insert and SetIndex and check the range
 * errors, copy through each item's Assign within a single update, and move items between
 * collections.
 */
#include "platform/rtl/collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exception.h"

namespace {

class TRangeItem : public TCollectionItem {
 public:
  explicit TRangeItem(TCollection* collection) : TCollectionItem(collection) {}
  long long Pos() const { return FPos; }
  void SetPos(long long pos) {
    FPos = pos;
    // Changed(false) reports this item alone, which appears in the log as an update for one item.
    Changed(false);
  }
  // Copies Pos from another TRangeItem; any other source is left to the base class.
  void Assign(const TPersistent* source) override {
    if (const auto* other = dynamic_cast<const TRangeItem*>(source)) {
      FPos = other->FPos;
      return;
    }
    TCollectionItem::Assign(source);
  }

 private:
  long long FPos = 7;  // a non-zero default shows whether reports see a constructed item
};

// Logs Update and Notify calls; Update also sums the items' fields, so a report about an item
// whose constructor has not run would read an unset field.
class TRangeList : public TCollection {
 public:
  TRangeList() : TCollection(ItemFactory<TRangeItem>()) {}
  // Clears in the derived destructor, so removal reports still reach these overrides while the log
  // exists.
  ~TRangeList() override { Clear(); }
  std::vector<std::string> log;

 protected:
  void Update(TCollectionItem* item) override {
    long long sum = 0;
    for (int i = 0; i < Count(); ++i) sum += ItemsAs<TRangeItem>(i)->Pos();
    log.push_back(
        (item ? "update item " + std::to_string(item->Index()) : std::string("update all")) +
        " sum " + std::to_string(sum));
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the notification's underlying value, so the names must follow the enumeration's
    // order.
    static const char* const kNames[] = {"added", "extracting", "deleting"};
    std::string entry = kNames[static_cast<int>(action)];
    // Only additions log Pos, which shows whether the item was constructed before it was reported.
    if (action == TCollectionNotification::cnAdded)
      entry += " pos " + std::to_string(static_cast<TRangeItem*>(item)->Pos());
    log.push_back(entry);
  }
};

}  // namespace

TEST(Collection, AddReportsTheFinishedItemAndDeleteRemovesIt) {
  TRangeList list;
  auto* a = static_cast<TRangeItem*>(list.Add());
  auto* b = static_cast<TRangeItem*>(list.Add());
  // Each Add logs its addition with the default Pos 7 and then one update for the whole
  // collection: sums of 7 and then 14.
  EXPECT_EQ(list.log, (std::vector<std::string>{"added pos 7", "update all sum 7", "added pos 7",
                                                "update all sum 14"}));
  EXPECT_EQ(a->Collection(), &list);
  EXPECT_EQ(b->Index(), 1);
  // The second item gets ID 1 as well as index 1.
  EXPECT_EQ(b->ID(), 1);
  list.log.clear();

  b->SetPos(1);
  list.Delete(0);
  // SetPos(1) gives 7 + 1 = 8 for item 1; deleting item 0 then reports deleting before extracting,
  // and the sum drops to 1.
  EXPECT_EQ(list.log, (std::vector<std::string>{"update item 1 sum 8", "deleting", "extracting",
                                                "update all sum 1"}));
  EXPECT_EQ(b->Index(), 0);
  list.log.clear();

  delete b;  // deleting an item directly takes it out as well
  EXPECT_EQ(list.Count(), 0);
  // A direct delete reports only extracting, never deleting.
  EXPECT_EQ(list.log, (std::vector<std::string>{"extracting", "update all sum 0"}));
  EXPECT_EQ(list.Add()->ID(), 2);  // IDs are not reused
}

TEST(Collection, BeginUpdateDefersReportsToOneUpdateAtTheOuterEnd) {
  TRangeList list;
  // With nested begins, no Update runs until the outer EndUpdate, although additions are still
  // reported.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add();
  // The item update that SetPos asks for is held back as well.
  static_cast<TRangeItem*>(list.Add())->SetPos(3);
  list.EndUpdate();
  EXPECT_EQ(list.log, (std::vector<std::string>{"added pos 7", "added pos 7"}));
  list.EndUpdate();
  // The outer end gives a single whole-collection update: 7 + 3 = 10.
  EXPECT_EQ(list.log.back(), "update all sum 10");
  list.log.clear();

  list.Clear();
  // Clear extracts each item and finishes with one update.
  EXPECT_EQ(list.log, (std::vector<std::string>{"extracting", "extracting", "update all sum 0"}));
}

TEST(Collection, InsertAndSetIndexMoveItems) {
  TRangeList list;
  for (int i = 0; i < 3; ++i) static_cast<TRangeItem*>(list.Add())->SetPos(i);
  // Inserting at 1 shifts the items with Pos 1 and 2 up by one place.
  auto* inserted = static_cast<TRangeItem*>(list.Insert(1));
  EXPECT_EQ(inserted->Index(), 1);
  EXPECT_EQ(list.ItemsAs<TRangeItem>(2)->Pos(), 1);
  // Moving item 0 to index 3, the last of four slots, puts Pos 0 at the end.
  list.Items(0)->SetIndex(3);
  EXPECT_EQ(list.ItemsAs<TRangeItem>(3)->Pos(), 0);
  // With four items, index 4 is out of range for SetIndex, and so are 5 for Insert, -1 for Items
  // and 4 for Delete.
  EXPECT_THROW(list.Items(0)->SetIndex(4), EListError);
  EXPECT_THROW(list.Insert(5), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  EXPECT_THROW(list.Delete(4), EListError);
}

TEST(Collection, AssignCopiesItemsThroughTheirAssignInOneUpdate) {
  TRangeList source, target;
  static_cast<TRangeItem*>(source.Add())->SetPos(100);
  static_cast<TRangeItem*>(source.Add())->SetPos(200);
  target.Add();
  target.log.clear();

  // Assign replaces the target's one item with copies of both source items.
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.ItemsAs<TRangeItem>(0)->Pos(), 100);
  EXPECT_EQ(target.ItemsAs<TRangeItem>(1)->Pos(), 200);
  // The whole assignment logs a single update, ending at 100 + 200 = 300.
  EXPECT_EQ(std::count_if(target.log.begin(), target.log.end(),
                          [](const std::string& s) { return s.starts_with("update"); }),
            1);
  EXPECT_EQ(target.log.back(), "update all sum 300");

  // A plain item has no Assign that accepts a TRangeItem, so the base raises EConvertError.
  TCollection plain(TCollection::ItemFactory<TCollectionItem>());
  EXPECT_THROW(plain.Add()->Assign(source.Items(0)), EConvertError);
}

TEST(Collection, OwnerAndItemMovingBetweenCollections) {
  TRangeList owner;
  // OwnerAs returns the owner only when it is of the requested type, and null otherwise.
  TCollection owned(TCollection::ItemFactory<TRangeItem>(), &owner);
  EXPECT_EQ(owned.Owner(), &owner);
  EXPECT_EQ(owned.OwnerAs<TRangeList>(), &owner);
  EXPECT_EQ(owned.OwnerAs<TCollectionItem>(), nullptr);

  TCollectionItem* item = owned.Add();
  EXPECT_EQ(item->GetOwner(), &owned);
  // SetCollection moves the item out of the first collection, and the second then finds it by its
  // ID.
  item->SetCollection(&owner);
  EXPECT_EQ(owned.Count(), 0);
  EXPECT_EQ(owner.Count(), 1);
  EXPECT_EQ(owner.FindItemID(item->ID()), item);
}
