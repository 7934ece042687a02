// What quillet-cli prints while jobs run: on a terminal one live line per job, redrawn in
// place; otherwise a plain log with one line per event worth keeping (start, end, errors).
// The display knows nothing of the engine: the runner hands it snapshots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TCliRangeView {
  std::int64_t Position = 0;
  std::int64_t Length = 0;  // 0 when the size is unknown
  std::int64_t Done = 0;
  int Status = 0;  // TclProcessStatus ordinal
};

struct TCliJobView {
  std::string Name;
  std::string Target;  // the file the job writes, shown once it is finished
  std::int64_t BytesDone = 0;
  std::int64_t Size = 0;  // 0 when unknown
  double Speed = 0;       // bytes per second
  double Elapsed = 0;     // seconds
  double Remaining = 0;   // seconds, 0 when unknown
  int Status = 0;         // TclProcessStatus ordinal
  // What the digest check found, "verified sha-256 (Repr-Digest)"; empty when none was made.
  std::string Verified;
  std::vector<TCliRangeView> Ranges;
};

// "1.50 MiB", "512 B": short, unit-scaled sizes for a terminal line.
std::string CliFormatSize(double ABytes);
// "1h02m05s", "3m07s", "42s", "--" for an unknown (0) remaining time when asked.
std::string CliFormatDuration(double ASeconds);
// The word a status shows as ("Ready", "Done", "Failed", "Warnings", "Process", "Stopped").
const char* CliStatusName(int AStatus);
// A bar of the job's ranges, AWidth characters: each cell shows whether the bytes it stands
// for are in the file ('#'), missing ('.') or belong to a failed range ('!').
std::string CliRangeBar(const TCliJobView& AJob, int AWidth);
// One terminal line for a job, cut to AColumns characters, in the form download tools use:
// "name  45% 1.50 MiB/3.33 MiB 512.00 KiB/s ETA 4s [##....] Process" while it runs
// (percent and ETA "--" while unknown), "name 100% 3.33 MiB in 7s Done -> /path/name" once
// finished ("Done, verified sha-256 (Repr-Digest) -> ..." when its digest was checked).
std::string CliJobLine(const TCliJobView& AJob, int AColumns);

class TCliProgressDisplay {
 public:
  // ALive: redraw lines in place (a terminal); otherwise log lines. AQuiet: only errors.
  TCliProgressDisplay(std::FILE* AOut, bool ALive, bool AQuiet);

  void SetJobs(std::vector<TCliJobView> AJobs);
  void UpdateJob(std::size_t AIndex, const TCliJobView& AJob);
  // Redraws the live lines (at most a few times a second is enough; the caller decides).
  void Render();
  // A message above the live lines (or a log line).
  void Message(const std::string& AText, bool AIsError);
  // Leaves the live lines as they are and moves below them.
  void Finish();

 private:
  void Clear();
  std::FILE* FOut;
  bool FLive;
  bool FQuiet;
  int FDrawnLines = 0;
  std::vector<TCliJobView> FJobs;
};
