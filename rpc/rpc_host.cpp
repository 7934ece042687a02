/*
 * Joins the listener thread to the engine thread. The server's callback queues each passed request
 * with its reply under FLock and posts the window's message. The window procedure runs Serve on
 * the engine thread, which answers the queue through TRpcMethods and lets the jobs start pending
 * unpauses. Job notifications go straight to the server's Broadcast.
 */
#include "rpc/rpc_host.h"

#include "engine/manager/multi_downloader.h"
#include "rpc/rpc_jobs.h"

namespace {

constexpr UINT RpcCallsQueued = 0x8000 + 0x313;  // the host window's one message

}  // namespace

TRpcHost::TRpcHost(TclMultiDownLoader* ADownLoader, TRpcHostConfig AConfig)
    : FDownLoader(ADownLoader),
      FJobs(std::make_unique<TRpcJobs>(ADownLoader, std::move(AConfig.AllowedFolders))) {
  TRpcHostHooks hooks;
  hooks.Shutdown = [this](bool AForce) {
    FShutdownRequested = true;
    FForceShutdown = FForceShutdown || AForce;
  };
  hooks.SaveSession = [this] { return FOnSaveSession && FOnSaveSession(); };
  FMethods = std::make_unique<TRpcMethods>(*FJobs, std::move(hooks));
  FWindow = AllocateMessageWindow([this](HWND, UINT AMessage, WPARAM, LPARAM) -> LRESULT {
    if (AMessage == RpcCallsQueued) Serve();
    return 0;
  });
  FServer = std::make_unique<TRpcServer>(
      std::move(AConfig.Server), [this](nlohmann::json ARequest, TRpcReply AReply) {
        bool first;
        {
          std::lock_guard<std::mutex> lock(FLock);
          // A wake-up is posted only when the queue was empty. A message already posted but not
          // yet served swaps out this call too, so three calls arriving before Serve runs cost one
          // message.
          first = FCalls.empty();
          FCalls.push_back({std::move(ARequest), std::move(AReply)});
        }
        // One wake-up serves every call queued until it runs.
        if (first) PostMessage(FWindow, RpcCallsQueued, 0, 0);
      });
  FJobs->SetOnNotify([this](const std::string& AMethod, const std::string& AGid) {
    FServer->Broadcast(AMethod, AGid);
  });
}

TRpcHost::~TRpcHost() {
  // Notifications are detached first, so no job event reaches the server while it is stopped and
  // released.
  FJobs->SetOnNotify(nullptr);
  FServer->Stop();
  DestroyMessageWindow(FWindow);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.clear();
  }
  FServer.reset();
}

void TRpcHost::Start() {
  FServer->Start();
}

int TRpcHost::Port() const {
  return FServer->Port();
}

void TRpcHost::Serve() {
  std::deque<TCall> calls;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The lock is held only for the swap. A call queued while these are answered finds FCalls
    // empty and posts a fresh wake-up.
    calls.swap(FCalls);
  }
  for (TCall& call : calls) call.Reply(FMethods->Answer(call.Request));
  FJobs->Tick();
  if (!calls.empty() && FOnCallsServed) FOnCallsServed();
}
