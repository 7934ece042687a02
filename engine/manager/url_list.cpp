/*
 * Copies a link item's URL and text position in Assign and leaves other sources to the base class;
 * Add appends an item already filled in.
 */
#include "engine/manager/url_list.h"

void TclUrlItem::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TclUrlItem*>(Source)) {
    FURL = source->FURL;
    FInnerTextPos = source->FInnerTextPos;
    return;
  }
  TCollectionItem::Assign(Source);
}

TclUrlItem* TclUrlList::Add(const std::string& AUrl, int AInnerTextPos) {
  auto* item = static_cast<TclUrlItem*>(TCollection::Add());
  item->SetURL(AUrl);
  item->SetInnerTextPos(AInnerTextPos);
  return item;
}
