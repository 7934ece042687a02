// The status of a thread, a range or a job, and a job's thread priority. Both are stored and
// compared by their ordinals, so the order of the values is fixed.
#pragma once

enum TclProcessStatus {
  psUnknown,    // nothing has run yet, or the state was reset
  psSuccess,    // the work finished without an error
  psFailed,     // the work stopped because of an error
  psErrors,     // the work finished, but an error was reported on the way
  psProcess,    // the work is running
  psTerminated  // the work was stopped on request before it finished
};

// Mapped to the thread priorities below normal, normal and above normal.
enum TclProcessPriority { ppLower, ppNormal, ppHigher };
