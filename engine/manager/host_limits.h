// How many connections each server host allows a download, as learned from its refusals
// (503, 429, a connection refused or reset while other ranges of the job were running).
// A job that was refused notes the most connections that ran together without refusal; the
// next job on that host opens no more than that, so it spends no refusals. A note expires
// (after ExpirySeconds), and the host is then tried with more again.
//
// Threads: the manager's base thread only. The per-user store is read by Load and written by
// Save, under the key QuilletRegistryPath\HostLimits.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class THostLimits {
 public:
  static constexpr std::int64_t DefaultExpirySeconds = 24 * 60 * 60;

  // The remembered count for AHost (case ignored), 0 when none holds at ANow.
  int Limit(const std::string& AHost, std::int64_t ANow) const;
  // Notes that AHost served ACount connections together (at least 1) but refused more; the
  // note holds until ANow + ExpirySeconds.
  void Remember(const std::string& AHost, int ACount, std::int64_t ANow);
  // The notes that hold at ANow: host -> (count, expiry in seconds since 1970).
  std::map<std::string, std::pair<int, std::int64_t>> Current(std::int64_t ANow) const;

  std::int64_t ExpirySeconds() const { return FExpirySeconds; }
  void SetExpirySeconds(std::int64_t Value) { FExpirySeconds = Value; }

  // Takes the notes of the per-user store that still hold (one missing or damaged is none);
  // a note of this run for the same host is kept.
  void Load(std::int64_t ANow);
  // Writes the notes that hold, merged with those another process stored meanwhile.
  void Save(std::int64_t ANow);

  // The text stored for the notes, one "HOST COUNT EXPIRY" line each, and its reader
  // (lines that do not read are skipped).
  static std::string Format(const std::map<std::string, std::pair<int, std::int64_t>>& ANotes);
  static std::map<std::string, std::pair<int, std::int64_t>> Parse(const std::string& AText);

 private:
  std::map<std::string, std::pair<int, std::int64_t>> FNotes;
  std::int64_t FExpirySeconds = DefaultExpirySeconds;
};
