// The links found in a downloaded page during a website grab: each URL with its position in
// the page text.
#pragma once

#include <string>

#include "platform/rtl/collection.h"

class TclUrlItem : public TCollectionItem {
 public:
  explicit TclUrlItem(TCollection* Collection) : TCollectionItem(Collection) {}
  void Assign(const TPersistent* Source) override;

  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }
  // Byte offset of the link in the page text.
  int InnerTextPos() const { return FInnerTextPos; }
  void SetInnerTextPos(int Value) { FInnerTextPos = Value; }

 private:
  std::string FURL;
  int FInnerTextPos = 0;
};

class TclUrlList : public TCollection {
 public:
  TclUrlList() : TCollection(ItemFactory<TclUrlItem>()) {}
  TclUrlItem* Add(const std::string& AUrl, int AInnerTextPos);
  TclUrlItem* Items(int Index) const { return ItemsAs<TclUrlItem>(Index); }
};
