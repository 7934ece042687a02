// The download manager's job list: a collection of TclDownLoadItem owned by a
// TclMultiDownLoader. Destroying the list (or an item) stops and waits for running items.
#pragma once

#include "engine/manager/download_item.h"
#include "platform/rtl/collection.h"

class TclMultiDownLoader;

class TclDownLoadList : public TCollection {
 public:
  explicit TclDownLoadList(TclMultiDownLoader* ADownLoader);
  ~TclDownLoadList() override;

  // Appends a new item whose LocalFile is the downloader's folder with a trailing "/" (empty
  // when the downloader has no folder).
  TclDownLoadItem* Add();
  TclDownLoadItem* Items(int Index) const { return ItemsAs<TclDownLoadItem>(Index); }
  // Copies Value into the existing item at Index.
  void SetItems(int Index, const TclDownLoadItem* Value);
  TclMultiDownLoader* DownLoader() const { return FDownLoader; }

 private:
  TclMultiDownLoader* FDownLoader;
};
