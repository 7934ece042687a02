// Fuzz target for the resume record beside a partial file: the input is the record's text.
// Checked beyond memory safety: an accepted record keeps the promises its reader makes (a
// positive size; ranges that are not empty, lie inside the size, do not overlap and claim no
// more bytes than they hold), and writing it out and reading that back gives the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/manager/resume_record.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool Same(const TclResumeRecord& a, const TclResumeRecord& b) {
  if (a.URL != b.URL || a.Size != b.Size || a.ETag != b.ETag || a.LastModified != b.LastModified ||
      a.Ranges.size() != b.Ranges.size())
    return false;
  for (std::size_t i = 0; i < a.Ranges.size(); ++i) {
    const TclResumeRange &x = a.Ranges[i], &y = b.Ranges[i];
    if (x.Start != y.Start || x.End != y.End || x.BytesWritten != y.BytesWritten) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<TclResumeRecord> record = TclResumeRecord::FromText(text);
  if (!record) return 0;
  Check(record->Size > 0, "size positive");
  for (std::size_t i = 0; i < record->Ranges.size(); ++i) {
    const TclResumeRange& r = record->Ranges[i];
    Check(r.Start >= 0 && r.Start < r.End && r.End <= record->Size, "range inside the size");
    Check(r.BytesWritten >= 0 && r.BytesWritten <= r.End - r.Start, "bytes within the range");
    for (std::size_t j = 0; j < i; ++j) {
      const TclResumeRange& o = record->Ranges[j];
      Check(r.End <= o.Start || o.End <= r.Start, "ranges do not overlap");
    }
  }
  const std::optional<TclResumeRecord> again = TclResumeRecord::FromText(record->ToText());
  Check(again.has_value(), "a written record reads back");
  Check(Same(*record, *again), "a written record reads back the same");
  return 0;
}
