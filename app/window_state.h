// The flags the window's pages share. Plain flags on the main thread, not locks: they keep
// the window's own writes into its controls from being written back into the engine.
#pragma once

struct TWindowState {
  // True while the window itself writes values into its controls: change handlers then leave
  // the engine alone and ShowItemDetails does nothing.
  bool FIsLoading = false;
  // True after "Add New..." created a job that "Cancel" may still discard.
  bool FIsNewItem = false;
};

// Sets FIsLoading for its lifetime and restores the previous value afterwards, also when the
// guarded work throws.
class TLoadingGuard {
 public:
  explicit TLoadingGuard(TWindowState& AState) : FState(AState), FPrevious(AState.FIsLoading) {
    FState.FIsLoading = true;
  }
  ~TLoadingGuard() { FState.FIsLoading = FPrevious; }
  TLoadingGuard(const TLoadingGuard&) = delete;
  TLoadingGuard& operator=(const TLoadingGuard&) = delete;

 private:
  TWindowState& FState;
  bool FPrevious;
};
