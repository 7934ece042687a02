// What the job list shows and sums up: the state a job is in for the list's filter and the
// status bar, whether a job passes the filter, and the counts, speed and overall progress
// of a list of jobs.
//
// Main thread only: the jobs' figures are read as the engine's events left them.
#pragma once

#include <QString>

class TclDownLoadItem;
class TclDownLoadList;
class TclMultiDownLoader;

// The states the filter offers, in the order of its choices ("All" first).
enum class TJobState { Any, Running, Waiting, Done, Failed, Other };

// The choices' captions, indexed by TJobState (Other has none: it is never offered).
extern const char* const JobStateNames[5];

// Waiting: queued for a free place; Running: any other busy job; Done and Failed: the job's
// last result; Other: stopped, skipped or never run.
TJobState JobStateOf(const TclDownLoadItem* AItem, const TclMultiDownLoader* AEngine);

struct TJobFilter {
  // Shown jobs contain this text (case ignored) in their caption or file name; empty: all.
  QString Text;
  TJobState State = TJobState::Any;

  bool IsEmpty() const { return Text.trimmed().isEmpty() && State == TJobState::Any; }
  bool Matches(const TclDownLoadItem* AItem, const TclMultiDownLoader* AEngine) const;
};

struct TJobCounts {
  int Running = 0;
  int Waiting = 0;
  int Done = 0;
  int Failed = 0;
  // Bytes per second of the running jobs together.
  double Speed = 0;
  // Percent of the running jobs' known sizes held; -1 when none of them knows its size.
  int Percent = -1;
};

TJobCounts CountJobs(const TclDownLoadList* AList, const TclMultiDownLoader* AEngine);

// "Running 2 · Waiting 1 · Done 5 · Failed 1 · 1.20 Mb/s" (zero counts of Failed left out,
// the speed only while something runs).
QString JobCountsText(const TJobCounts& ACounts);
