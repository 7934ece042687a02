// Helpers of the worker-thread tests: a record of every event a thread raised (and on which
// thread), and a run to the end from the test thread, which is the threads' base thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/threads/custom_threader.h"
#include "platform/messages/message_queue.h"
#include "support/test_servers.h"

namespace threader_test {

// Proxies from the environment would take loopback traffic elsewhere; HTTPS trusts the test CA.
inline void PrepareEnvironment() {
  static const bool done = [] {
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      unsetenv(name);
    }
    setenv("SSL_CERT_FILE", test_servers::Nginx().CaFile().c_str(), 1);
    return true;
  }();
  (void)done;
}

struct TRecord {
  std::vector<std::string> Events;  // in order: "status N", "error", "info", "data", "terminate"
  std::vector<TclProcessStatus> Statuses;
  std::vector<std::pair<std::string, int>> Errors;
  std::vector<std::int64_t> BlockEnds;  // BytesProceed of each data event
  std::vector<int> BlockSizes;
  std::string Data;  // the blocks, concatenated
  bool BlocksEndInZero = true;
  bool AllOnBaseThread = true;
  int ResourceInfoEvents = 0;
  // Copies of the facts delivered by the last OnGetResourceInfo.
  std::int64_t InfoSize = -1;
  std::string InfoName, InfoContentType, InfoDisposition;
  bool InfoRandomAccess = false, InfoCompressed = false;
  double InfoDate = 0;
  int InfoStatusCode = 0;
};

// Hooks every event of the thread to the record.
inline void Hook(TclCustomThreader& AThread, TRecord& ARecord) {
  const TThreadId base = GetCurrentThreadId();
  auto onBase = [&ARecord, base] {
    if (GetCurrentThreadId() != base) ARecord.AllOnBaseThread = false;
  };
  AThread.SetOnStatusChanged([&ARecord, onBase](TclCustomThreader*, TclProcessStatus AStatus) {
    onBase();
    ARecord.Statuses.push_back(AStatus);
    ARecord.Events.push_back("status " + std::to_string(AStatus));
  });
  AThread.SetOnError([&ARecord, onBase](TclCustomThreader*, const std::string& AError, int ACode) {
    onBase();
    ARecord.Errors.emplace_back(AError, ACode);
    ARecord.Events.push_back("error");
  });
  AThread.SetOnGetResourceInfo([&ARecord, onBase](TclCustomThreader*, TclResourceInfo* AInfo) {
    onBase();
    ++ARecord.ResourceInfoEvents;
    ARecord.Events.push_back("info");
    ASSERT_NE(AInfo, nullptr);
    ARecord.InfoSize = AInfo->Size();
    ARecord.InfoName = AInfo->Name();
    ARecord.InfoContentType = AInfo->ContentType();
    ARecord.InfoDisposition = AInfo->ContentDisposition();
    ARecord.InfoRandomAccess = AInfo->AllowsRandomAccess();
    ARecord.InfoCompressed = AInfo->Compressed();
    ARecord.InfoDate = AInfo->Date();
    ARecord.InfoStatusCode = AInfo->StatusCode();
  });
  AThread.SetOnDataItemProceed([&ARecord, onBase](TclCustomThreader*, TclResourceInfo*,
                                                  std::int64_t ABytesProceed, const char* AData,
                                                  int ASize) {
    onBase();
    if (ARecord.Events.empty() || ARecord.Events.back() != "data") ARecord.Events.push_back("data");
    ARecord.BlockEnds.push_back(ABytesProceed);
    ARecord.BlockSizes.push_back(ASize);
    ARecord.Data.append(AData, ASize);
    if (AData[ASize] != 0) ARecord.BlocksEndInZero = false;
  });
  AThread.SetOnTerminate([&ARecord, onBase](TThread*) {
    onBase();
    ARecord.Events.push_back("terminate");
  });
}

// Settings that keep failing cases short.
inline void QuickSettings(TclCustomThreader& AThread, int ATryCount = 1) {
  AThread.SetTryCount(ATryCount);
  AThread.SetReconnectAfter(0);
  AThread.SetTimeOut(20000);
}

// Serves the base thread's messages (the threads' events) until the condition holds.
template <class F>
void ServeUntil(F ACondition) {
  while (!ACondition()) {
    ProcessMessages();
    WaitMessage(5);
  }
}

// Starts the thread and waits for its end, serving its events meanwhile.
inline void RunToEnd(TclCustomThreader& AThread) {
  AThread.Perform();
  AThread.Wait();
}

}  // namespace threader_test
