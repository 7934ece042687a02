// One owner of the user's stored job list at a time: the window (from its start to its end,
// listening or not) or a headless remote-control host. Both keep the list in memory and store
// it back whole, so two of them at once would each overwrite what the other changed.
//
// The owner holds an flock on "owner.lock" in the list's key folder of the per-user store for
// its life; the lock file tells who holds it ("window PID PORT" or "headless PID PORT"), so
// the one refused can say which program to close. One-off commands that merge their change
// into the stored list under the store's write lock (quillet-cli --add, plain downloads) do
// not take it.
//
// Threads: any.
#pragma once

#include <string>

enum class TJobListOwnerKind { Window, Headless };

// Who holds the list, as its lock file tells (Pid 0 when it could not be read).
struct TJobListHolder {
  TJobListOwnerKind Kind = TJobListOwnerKind::Window;
  long Pid = 0;
  int Port = 0;  // the remote control's port, 0 when not listening or not yet known

  // "Another Quillet (the window, pid 12) holds your job list" and so on: one line.
  std::string Describe() const;
};

class TJobListOwner {
 public:
  TJobListOwner() = default;
  ~TJobListOwner();
  TJobListOwner(const TJobListOwner&) = delete;
  TJobListOwner& operator=(const TJobListOwner&) = delete;

  // Takes the list for this process. False when another process holds it (AWhy is its
  // Describe line, AHolder filled when given) or the lock cannot be made (AWhy tells). Without
  // a per-user store folder there is no list to guard: true, holding nothing.
  bool Acquire(TJobListOwnerKind AKind, std::string& AWhy, TJobListHolder* AHolder = nullptr);
  // Records the port the owner's remote control listens on (0: none) for the next one refused.
  void SetPort(int APort);
  bool Held() const { return FDescriptor >= 0; }

  static std::string LockFileName();

 private:
  void WriteHolder();

  int FDescriptor = -1;
  TJobListOwnerKind FKind = TJobListOwnerKind::Window;
  int FPort = 0;
};
