// Shared set-up of the download manager tests: a downloader driven from the test's main
// thread (the engine's base thread), an output folder of its own, and a record of the events.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/error_list.h"
#include "engine/foundation/resource_info.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "platform/messages/message_queue.h"
#include "support/server_process.h"
#include "support/test_servers.h"

namespace manager_test {

// Serves the base thread's messages until `done` holds or `limit` passes; returns done().
inline bool ServeUntil(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    WaitMessage(20);
    ProcessMessages();
  }
  return true;
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The [first, last] bytes a request's Range header asks for; {-1, -1} without one, last -1
// for an open range ("bytes=N-").
inline std::pair<std::int64_t, std::int64_t> AskedRange(
    const test_servers::RecordedRequest& ARequest) {
  long long first = -1;
  long long last = -1;
  if (const auto range = ARequest.Header("Range")) {
    std::sscanf(range->c_str(), "bytes=%lld-%lld", &first, &last);
  }
  return {first, last};
}

// The bytes a job's data events wrote, as [start, end) spans of the resource, so that a test
// can check that every byte was written exactly once.
class TWrittenBytes {
 public:
  void Clear() { FSpans.clear(); }
  // From a data event: ARange is already updated, and its last ASize bytes are the block's.
  void Record(const TclResourceStateItem* ARange, int ASize) {
    const std::int64_t end = ARange->ResourcePos() + ARange->BytesProceed();
    FSpans.emplace_back(end - ASize, end);
  }
  // Where the bytes written from byte 0 without a gap end; a byte written twice fails the test
  // and gives -1.
  std::int64_t ExactEnd() {
    std::sort(FSpans.begin(), FSpans.end());
    std::int64_t written = 0;
    for (const auto& [start, end] : FSpans) {
      if (start < written) {
        ADD_FAILURE() << "byte " << start << " written twice";
        return -1;
      }
      if (start > written) return written;
      written = end;
    }
    return written;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> FSpans;
};

struct StatusEvent {
  TclInternetItem* item;
  TclProcessStatus status;
};

class DownloaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // HTTPS servers are signed by the test CA.
    ::setenv("SSL_CERT_FILE", test_servers::Nginx().CaFile().c_str(), 1);
  }

  void SetUp() override {
    FFolder = std::make_unique<test_servers::TempFolder>();
    NewDownLoader();
  }

  // Replaces the downloader by a new one with the fixture's settings, as a new process of the
  // program would start with the same folder.
  void NewDownLoader() {
    FDownLoader = std::make_unique<TclMultiDownLoader>(nullptr);
    FDownLoader->SetLocalFolder(Folder());
    // Quick retries keep failure cases short; the time-out is generous for a busy machine.
    FDownLoader->SetReconnectAfter(100);
    FDownLoader->SetTimeOut(30000);
    FDownLoader->SetOnStatusChanged(
        [this](TclMultiInternetControl*, TclInternetItem* item, TclProcessStatus status) {
          FStatuses.push_back({item, status});
        });
    FDownLoader->SetOnError(
        [this](TclMultiInternetControl*, TclInternetItem*, const std::string& error, int code) {
          FErrors.push_back(error + " (" + std::to_string(code) + ")");
        });
    FDownLoader->SetOnIsBusyChanged([this](TPersistent*) { ++FBusyChanges; });
  }

  void TearDown() override {
    if (FDownLoader && FDownLoader->IsBusy()) {
      FDownLoader->Stop(nullptr);
      ServeUntil([this] { return !FDownLoader->IsBusy(); });
    }
    FDownLoader.reset();
  }

  std::string Folder() const { return FFolder->Path(); }
  std::string InFolder(const std::string& name) const { return Folder() + "/" + name; }

  // A new item for the URL, its file named by the downloader.
  TclDownLoadItem* AddItem(const std::string& url, int threadCount = 1) {
    TclDownLoadItem* item = FDownLoader->DownLoadList()->Add();
    item->SetURL(url);
    item->SetThreadCount(threadCount);
    return item;
  }

  // The statuses reported for one item, in order.
  std::vector<TclProcessStatus> StatusesOf(const TclInternetItem* item) const {
    std::vector<TclProcessStatus> result;
    for (const StatusEvent& e : FStatuses) {
      if (e.item == item) result.push_back(e.status);
    }
    return result;
  }

  std::string ErrorText(const TclInternetItem* item) const { return item->Errors()->Text(); }

  std::unique_ptr<test_servers::TempFolder> FFolder;
  std::unique_ptr<TclMultiDownLoader> FDownLoader;
  std::vector<StatusEvent> FStatuses;
  std::vector<std::string> FErrors;
  int FBusyChanges = 0;
};

}  // namespace manager_test
