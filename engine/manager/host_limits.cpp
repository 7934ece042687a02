/*
 * Keeps per-host notes of how many connections a server allowed, each a count with an expiry in
 * seconds, keyed by the lower-cased host name. Remember and Limit work on the in-memory map, while
 * Current, Format and Parse turn the notes that still hold into stored text and back. Load adds
 * stored notes without replacing this run's entries. Save re-reads the store, lays this run's
 * notes over it, drops expired notes and writes the result.
 */
#include "engine/manager/host_limits.h"

#include <algorithm>
#include <sstream>

#include "engine/manager/registry_persistence.h"
#include "platform/registry/registry.h"
#include "platform/rtl/ascii_case.h"

namespace {

const std::string HostLimitsKey = std::string(QuilletRegistryPath) + "\\HostLimits";
const char* const HostLimitsValue = "Hosts";

}  // namespace

int THostLimits::Limit(const std::string& AHost, std::int64_t ANow) const {
  auto it = FNotes.find(LowerAscii(AHost));
  // A note counts only while its expiry lies after ANow; at exactly its expiry it no longer holds,
  // and Limit returns 0.
  return it != FNotes.end() && it->second.second > ANow ? it->second.first : 0;
}

void THostLimits::Remember(const std::string& AHost, int ACount, std::int64_t ANow) {
  if (AHost.empty()) return;
  // A count of 0 or less is stored as 1. Remembering a host again replaces both its count and its
  // expiry.
  FNotes[LowerAscii(AHost)] = {std::max(ACount, 1), ANow + FExpirySeconds};
}

std::map<std::string, std::pair<int, std::int64_t>> THostLimits::Current(std::int64_t ANow) const {
  std::map<std::string, std::pair<int, std::int64_t>> current;
  for (const auto& [host, note] : FNotes) {
    if (note.second > ANow) current.emplace(host, note);
  }
  return current;
}

std::string THostLimits::Format(const std::map<std::string, std::pair<int, std::int64_t>>& ANotes) {
  std::string text;
  for (const auto& [host, note] : ANotes)
    text += host + " " + std::to_string(note.first) + " " + std::to_string(note.second) + "\n";
  return text;
}

std::map<std::string, std::pair<int, std::int64_t>> THostLimits::Parse(const std::string& AText) {
  std::map<std::string, std::pair<int, std::int64_t>> notes;
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string host, rest;
    int count = 0;
    std::int64_t expiry = 0;
    // A line is taken only when it has exactly three fields and a positive count. So "Host.example
    // 4 5000" gives host.example -> (4, 5000), while a fourth field or a count of 0 drops the
    // line.
    if (fields >> host >> count >> expiry && !(fields >> rest) && count > 0)
      notes[LowerAscii(host)] = {count, expiry};
  }
  return notes;
}

void THostLimits::Load(std::int64_t ANow) {
  std::string text;
  try {
    TRegistry registry(KEY_READ);
    // A missing key or a read that throws leaves the notes as they are.
    if (!registry.OpenKeyReadOnly(HostLimitsKey)) return;
    text = registry.ReadString(HostLimitsValue);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& [host, note] : Parse(text)) {
    if (note.second > ANow) FNotes.emplace(host, note);  // this run's own note wins
  }
}

void THostLimits::Save(std::int64_t ANow) {
  try {
    TRegistry registry;
    if (!registry.OpenKey(HostLimitsKey, true)) return;
    std::map<std::string, std::pair<int, std::int64_t>> notes;
    if (registry.ValueExists(HostLimitsValue)) notes = Parse(registry.ReadString(HostLimitsValue));
    // This run's notes overwrite the stored ones for the same host, and notes already expired at
    // ANow are removed before writing.
    for (const auto& [host, note] : FNotes) notes[host] = note;
    std::erase_if(notes, [ANow](const auto& AEntry) { return AEntry.second.second <= ANow; });
    registry.WriteString(HostLimitsValue, Format(notes));
  } catch (const std::exception&) {
    // The notes are an optimisation; a store that cannot be written costs refusals only.
  }
}
