#include "platform/rtl/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"

namespace {

// Records every notice it receives as "<op>:<name of the component>" (the name is read from a
// table filled while the component was alive, so a dying one is never touched).
struct TNoticeLog {
  std::vector<std::string> entries;
  std::vector<std::pair<const TComponent*, std::string>> names;
  std::string NameOf(const TComponent* c) const {
    for (const auto& [p, n] : names)
      if (p == c) return n;
    return "?";
  }
};

class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string name, TNoticeLog* log) : TComponent(owner), FLog(log) {
    SetName(name);
    log->names.emplace_back(this, name);
  }
  ~TProbe() override {
    BeforeDestruction();
    FLog->entries.push_back("destroyed:" + Name());
  }

  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    FLog->entries.push_back(Name() + (operation == TOperation::opInsert ? " insert:" : " remove:") +
                            FLog->NameOf(component));
  }

 private:
  TNoticeLog* FLog;
};

// A component with a member that its removal notices must still reach: it forgets the
// watched component through a list that dies with the derived part.
class TWatcher : public TComponent {
 public:
  explicit TWatcher(TComponent* owner)
      : TComponent(owner), FWatched(std::make_unique<std::vector<TComponent*>>()) {}
  ~TWatcher() override { BeforeDestruction(); }
  void Watch(TComponent* other) {
    FWatched->push_back(other);
    other->FreeNotification(this);
  }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) std::erase(*FWatched, component);
  }
  size_t WatchedCount() const { return FWatched->size(); }

 private:
  std::unique_ptr<std::vector<TComponent*>> FWatched;
};

}  // namespace

TEST(Component, OwnerDestroysOwnedComponentsLastFirstAndTellsTheSiblings) {
  TNoticeLog log;
  auto* root = new TProbe(nullptr, "Root", &log);
  auto* a = new TProbe(root, "A", &log);
  new TProbe(root, "B", &log);
  new TProbe(a, "A1", &log);
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), root);
  EXPECT_EQ(root->FindComponent("b"), root->Components(1));
  log.entries.clear();

  TComponent::Free(root);
  // B goes first (last inserted): root passes the notice to everything it owns, B included,
  // last first, then hears it itself. A destroys A1 before it leaves root.
  const std::vector<std::string> expected = {"B remove:B",    "A1 remove:B",  "A remove:B",
                                             "Root remove:B", "destroyed:B",  "A1 remove:A1",
                                             "A remove:A1",   "destroyed:A1", "A remove:A",
                                             "Root remove:A", "destroyed:A",  "destroyed:Root"};
  EXPECT_EQ(log.entries, expected);
}

TEST(Component, InsertNoticeReachesOwnerAndItsComponents) {
  TNoticeLog log;
  TProbe root(nullptr, "Root", &log);
  new TProbe(&root, "A", &log);
  log.entries.clear();
  new TProbe(&root, "B", &log);
  // The name is set after insertion, so the notice names it "?".
  EXPECT_EQ(log.entries, (std::vector<std::string>{"A insert:?", "Root insert:?"}));
}

TEST(Component, DeletingAnOwnedComponentRemovesItFromItsOwner) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  delete a;
  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components(0), b);
  EXPECT_EQ(b->ComponentIndex(), 0);
  EXPECT_THROW(root.Components(1), EListError);
}

TEST(Component, FreeNotificationWorksBothWaysAndCanBeRemoved) {
  TNoticeLog log;
  auto* x = new TProbe(nullptr, "X", &log);
  auto* y = new TProbe(nullptr, "Y", &log);
  auto* z = new TProbe(nullptr, "Z", &log);
  x->FreeNotification(y);
  x->FreeNotification(z);
  x->FreeNotification(z);  // a second link is ignored
  z->RemoveFreeNotification(x);
  log.entries.clear();

  delete x;
  EXPECT_EQ(log.entries, (std::vector<std::string>{"Y remove:X", "destroyed:X"}));
  log.entries.clear();
  delete y;  // the link was dropped when X went: nobody hears of Y
  delete z;
  EXPECT_EQ(log.entries, (std::vector<std::string>{"destroyed:Y", "destroyed:Z"}));
}

TEST(Component, WatcherForgetsAWatchedComponentThatDiesFirstAndUnlinksWhenItDies) {
  auto* watched = new TComponent(nullptr);
  auto* other = new TComponent(nullptr);
  {
    TWatcher watcher(nullptr);
    watcher.Watch(watched);
    watcher.Watch(other);
    delete watched;
    EXPECT_EQ(watcher.WatchedCount(), 1u);
  }
  // The watcher's removal notice reached `other`, which dropped its link: deleting it now
  // must not call back into the dead watcher (ASan would report it).
  delete other;
}

TEST(Component, ObserverOwnedByTheDyingOwnerIsNotifiedWhileItsMembersLive) {
  // A watcher owned by a root and watching a component outside the tree: destroying the root
  // destroys the watcher with its members intact when the notices run.
  auto* outside = new TComponent(nullptr);
  auto* root = new TComponent(nullptr);
  auto* watcher = new TWatcher(root);
  watcher->Watch(outside);
  delete root;
  delete outside;
}

TEST(Component, NamesMustBeIdentifiersAndUniqueUnderOneOwner) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  a->SetName("Downloader1");
  EXPECT_THROW(b->SetName("downloader1"), EComponentError);
  EXPECT_THROW(b->SetName("1abc"), EComponentError);
  EXPECT_THROW(b->SetName("a b"), EComponentError);
  b->SetName("_b2");
  b->SetName("");
  EXPECT_EQ(b->Name(), "");
  EXPECT_EQ(root.FindComponent(""), nullptr);
}

TEST(Component, LoadingStateAndDestroyingFlag) {
  struct TLoadProbe : TComponent {
    using TComponent::TComponent;
    bool wasLoadingInLoaded = false;
    void Loaded() override {
      wasLoadingInLoaded = HasState(csLoading);
      TComponent::Loaded();
    }
  } c(nullptr);
  c.Loading();
  EXPECT_TRUE(c.HasState(csLoading));
  EXPECT_TRUE(c.HasState(csReading));
  c.SetReading(false);
  c.Loaded();
  EXPECT_TRUE(c.wasLoadingInLoaded);
  EXPECT_EQ(c.ComponentState(), 0u);

  struct TStateProbe : TComponent {
    TStateProbe(TComponent* owner, bool* destroyingSeen)
        : TComponent(owner), FSeen(destroyingSeen) {}
    ~TStateProbe() override { *FSeen = HasState(csDestroying); }
    bool* FSeen;
  };
  bool seen = false;
  auto* root = new TComponent(nullptr);
  new TStateProbe(root, &seen);
  delete root;
  EXPECT_TRUE(seen);
}

TEST(Persistent, AssignWithoutAKnownClassThrowsNamingBothClasses) {
  TComponent a(nullptr), b(nullptr);
  try {
    a.Assign(&b);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TComponent");
  }
  try {
    a.Assign(nullptr);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TComponent");
  }
}
