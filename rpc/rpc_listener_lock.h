// One remote-control listener per user: a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR/quillet, else /tmp/quillet-UID), held with flock for the holder's life.
// The window and a headless instance both take it before they listen, so they never serve
// (and store) the same user's job list at once.
//
// Threads: any.
#pragma once

#include <string>

class TRpcListenerLock {
 public:
  TRpcListenerLock() = default;
  ~TRpcListenerLock();
  TRpcListenerLock(const TRpcListenerLock&) = delete;
  TRpcListenerLock& operator=(const TRpcListenerLock&) = delete;

  // Takes the lock; false when another process holds it or it cannot be made (AWhy tells).
  bool Acquire(std::string& AWhy);
  static std::string LockFileName();

 private:
  int FDescriptor = -1;
};
