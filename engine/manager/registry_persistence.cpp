/*
 * Stores a control's published image as one registry value, reads it back, and guards writes with
 * a per-key lock. It also merges job lists so that a writer does not drop jobs other processes
 * stored after it read. StoredJobCounts records a baseline count per pair of URL without password
 * and local file. WriteRegistryKeepingNewJobs later rereads the stored list under the lock and
 * skips entries the baseline accounts for. It appends the rest to the live list, then writes.
 */
#include "engine/manager/registry_persistence.h"

#include <unistd.h>
#include "engine/manager/internet_control.h"
#include "engine/manager/published_tables.h"

#include <memory>

#include "engine/foundation/url_parser.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_image.h"

void WriteRegistry(TclCustomInternetControl* AControl, const std::string& APath) {
  WriteImageToRegistry(APath, RegistryDataValueName, *AControl, PublishedClassOf(*AControl));
}

void ReadRegistry(TclCustomInternetControl* AControl, const std::string& APath) {
  ReadImageFromRegistry(APath, RegistryDataValueName, *AControl, PublishedClassOf(*AControl));
}

TRegistryWriteLock::TRegistryWriteLock(const std::string& APath) {
  TRegistry registry;
  // The key may be created. If it cannot be opened, FDescriptor stays -1 and the lock holds
  // nothing.
  if (registry.OpenKey(APath, true)) FDescriptor = RegLockKey(registry.CurrentKey());
}

TRegistryWriteLock::~TRegistryWriteLock() {
  // Only a descriptor the constructor obtained is closed.
  if (FDescriptor >= 0) close(FDescriptor);
}

TStoredJobCounts StoredJobCounts(TclMultiDownLoader* ADownLoader) {
  TStoredJobCounts counts;
  TclDownLoadList* list = ADownLoader->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    // Jobs with the same pair add up: the same URL kept twice into one file counts 2.
    ++counts[{UrlWithoutPassword(item->URL()), item->LocalFile()}];
  }
  return counts;
}

void WriteRegistryKeepingNewJobs(TclMultiDownLoader* ADownLoader, const std::string& APath,
                                 const TStoredJobCounts& ABaseline) {
  // The lock spans both the reread and the write, so another writer waiting on it cannot store
  // jobs between them.
  TRegistryWriteLock lock(APath);
  struct TFree {
    void operator()(TComponent* AComponent) const { TComponent::Free(AComponent); }
  };
  // The unowned scratch manager receives the stored image, and the deleter frees it through
  // TComponent::Free even if reading throws.
  std::unique_ptr<TclMultiDownLoader, TFree> stored(new TclMultiDownLoader(nullptr));
  ReadRegistry(stored.get(), APath);
  TStoredJobCounts seen = ABaseline;
  TclDownLoadList* list = stored->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    // operator[] gives 0 for a pair the baseline lacks. For example, with a baseline of 2 and 3
    // stored entries of a pair, the first two are skipped and the third is appended.
    int& left = seen[{UrlWithoutPassword(item->URL()), item->LocalFile()}];
    if (left > 0) {
      --left;
      continue;
    }
    ADownLoader->DownLoadList()->Add()->Assign(item);
  }
  WriteRegistry(ADownLoader, APath);
}
