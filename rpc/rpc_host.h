// Remote control of one download manager: the listener (rpc_server.h), the calls
// (rpc_methods.h) on the manager's jobs (rpc_jobs.h), and the crossing between them.
//
// A request that passed the listener's checks is queued and the engine thread is woken
// through its message queue (a posted message to the host's message window), the way the
// window's events cross: the engine thread answers it when it next serves its messages, and
// the answer travels back to the listener's thread. Neither thread waits for the other.
// Status changes of the jobs go out to WebSocket clients as notifications.
//
// Threads: created, used and destroyed on the download manager's thread (the engine thread),
// which must serve its message queue (ProcessMessages, or a Qt loop on its wake-up
// descriptor) for calls to be answered. Destroy the host before the download manager.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messages/message_queue.h"
#include "rpc/rpc_methods.h"
#include "rpc/rpc_server.h"

class TclMultiDownLoader;
class TRpcJobs;

struct TRpcHostConfig {
  TRpcServerConfig Server;
  // Folders besides the download folder that a caller's dir may name.
  std::vector<std::string> AllowedFolders;
};

class TRpcHost {
 public:
  TRpcHost(TclMultiDownLoader* ADownLoader, TRpcHostConfig AConfig);
  ~TRpcHost();
  TRpcHost(const TRpcHost&) = delete;
  TRpcHost& operator=(const TRpcHost&) = delete;

  // Starts listening; throws std::runtime_error when the port cannot be bound.
  void Start();
  int Port() const;
  TRpcJobs& Jobs() { return *FJobs; }

  // Stores the job list on aria2.saveSession; without it the call is refused.
  void SetOnSaveSession(std::function<bool()> AValue) { FOnSaveSession = std::move(AValue); }
  // Set once a caller asked for aria2.shutdown or aria2.forceShutdown; the host's owner ends
  // the program (the answer has been handed to the listener by then).
  bool ShutdownRequested() const { return FShutdownRequested; }
  // Runs after Serve answered calls (which may have added, removed or moved jobs), so a front
  // end that mirrors the job list brings it up to date before anything else reads it.
  void SetOnCallsServed(std::function<void()> AValue) { FOnCallsServed = std::move(AValue); }
  bool ForceShutdown() const { return FForceShutdown; }

  // Answers the queued calls and starts the jobs unpaused while they were stopping. Runs on
  // every wake-up of the message window; a host's loop may call it too.
  void Serve();

 private:
  struct TCall {
    nlohmann::json Request;
    TRpcReply Reply;
  };

  TclMultiDownLoader* FDownLoader;
  std::unique_ptr<TRpcJobs> FJobs;
  std::unique_ptr<TRpcMethods> FMethods;
  std::unique_ptr<TRpcServer> FServer;
  HWND FWindow = 0;
  std::mutex FLock;
  std::deque<TCall> FCalls;  // under FLock
  std::function<bool()> FOnSaveSession;
  std::function<void()> FOnCallsServed;
  bool FShutdownRequested = false;
  bool FForceShutdown = false;
};
