// Keeps the stored settings and job list up to date while the window runs, so that a crash or
// a kill loses no job: every change to the jobs (one added, deleted or edited, a state that
// changed) asks for a write, and the writes are coalesced into at most one per IntervalMs.
// Each write takes the store's write lock and keeps the jobs the command line stored
// meanwhile (WriteRegistryKeepingNewJobs), then counts what it wrote as the new baseline, so
// a job another process stored is added to the list once, and a job the user deleted here
// stays deleted.
//
// At start, Recover lists back the downloads whose partial file and resume record lie in the
// download folder without a job that names them (their job was added after the last write).
//
// Main thread only, like the engine it writes: items change only on the main thread, so a
// write never catches one half-way through a change.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "engine/manager/registry_persistence.h"

class QTimer;
class TclDownLoadItem;
class TclMultiDownLoader;

class TJobListSaver : public QObject {
 public:
  static constexpr int IntervalMs = 300;

  TJobListSaver(TclMultiDownLoader* AEngine, std::string APath, QObject* AParent);

  // Raised when a scheduled write fails, once until a write succeeds again.
  std::function<void(const std::exception& AError)> OnError;
  // Raised after a write took jobs another process had stored into the engine's list (at
  // its end), with those jobs.
  std::function<void(const std::vector<TclDownLoadItem*>& AItems)> OnJobsTaken;

  // Reads the stored settings and jobs into the engine and takes them as the baseline.
  void Load();
  // Asks for a write within IntervalMs.
  void Changed();
  // Writes now (a pending write is folded in). Raises the store's error.
  void WriteNow();
  bool Pending() const;

  // Adds a job for each partial file in AFolder whose resume record reads back and whose
  // target no job names; returns the jobs added. Their URL is the record's (without
  // credentials).
  std::vector<TclDownLoadItem*> Recover(const std::string& AFolder);

 private:
  void WriteScheduled();

  TclMultiDownLoader* FEngine;
  std::string FPath;
  QTimer* FTimer;
  TStoredJobCounts FBaseline;
  bool FFailing = false;
};
