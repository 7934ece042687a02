/*
 * Keeps the download items of one multi-downloader. Items are made by an item factory, each new
 * item's local file is placed under the downloader's folder, and the list clears its items before
 * it is destroyed.
 */
#include "engine/manager/download_list.h"

#include "engine/foundation/utils.h"
#include "engine/manager/multi_downloader.h"

TclDownLoadList::TclDownLoadList(TclMultiDownLoader* ADownLoader)
    : TCollection(ItemFactory<TclDownLoadItem>(), ADownLoader), FDownLoader(ADownLoader) {}

TclDownLoadList::~TclDownLoadList() {
  // Items stop and wait for their threads, whose events still reach the downloader.
  Clear();
}

TclDownLoadItem* TclDownLoadList::Add() {
  auto* item = static_cast<TclDownLoadItem*>(TCollection::Add());
  // Uses the downloader's LocalFolder, so FDownLoader must be set when an item is added.
  item->SetLocalFile(CombineFolderAndFileName(item->LocalFile(), FDownLoader->LocalFolder()));
  return item;
}

void TclDownLoadList::SetItems(int Index, const TclDownLoadItem* Value) {
  TCollection::SetItems(Index, Value);
}
