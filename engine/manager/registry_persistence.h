// Keeping an engine control's settings and job list between runs: the control's stored image
// (its published properties, sub-objects and items, see published_tables.h) as the binary
// value "Data" of a key under the current user.
//
// What survives: every stored setting and, for a download manager, the list of jobs with
// their settings and each job's last result (status, size, finish time, last error; see
// TclInternetItem::FinishedStatus). What does not: ranges, resource facts, the error list,
// previews, the start queue. A restarted job starts from byte 0 unless its partial file and
// resume record let it continue.
//
// Threads: the control's thread, while no item process runs (the image would otherwise
// catch items half-way through a change).
#pragma once

#include <map>
#include <string>
#include <utility>

class TclCustomInternetControl;
class TclMultiDownLoader;

// The key the program keeps its state under.
inline constexpr const char* QuilletRegistryPath = "\\Software\\Brisling\\Quillet";
// The value that holds the image.
inline constexpr const char* RegistryDataValueName = "Data";

// Writes AControl's image as the value "Data" of key APath, creating the key when missing.
// A key that cannot be opened or created is skipped silently; a value that cannot be written
// raises ERegistryException and leaves the previous value whole.
void WriteRegistry(TclCustomInternetControl* AControl, const std::string& APath);

// Reads the value "Data" of key APath into AControl. A missing key or value, or an empty
// value, changes nothing. Otherwise the control is loading while the stored properties are
// applied through their setters in stored order (so the setters skip their side effects and
// keep their range rules); a stored job list with entries replaces the current items, an
// empty one keeps them; then the control leaves its loading state and Loaded raises OnChanged
// once with no item. A damaged image is applied up to the damage without an error. A value
// that is not binary raises ERegistryException before anything is read.
void ReadRegistry(TclCustomInternetControl* AControl, const std::string& APath);

// Holds the write lock of key APath (created when missing) for its lifetime: other processes
// and threads that take it wait. Without a store folder it holds nothing.
class TRegistryWriteLock {
 public:
  explicit TRegistryWriteLock(const std::string& APath);
  ~TRegistryWriteLock();
  TRegistryWriteLock(const TRegistryWriteLock&) = delete;
  TRegistryWriteLock& operator=(const TRegistryWriteLock&) = delete;

 private:
  int FDescriptor = -1;
};

// How many stored jobs a download manager holds per (URL without its password, local file):
// what a writer read, so that it can tell later which jobs others stored since.
using TStoredJobCounts = std::map<std::pair<std::string, std::string>, int>;
TStoredJobCounts StoredJobCounts(TclMultiDownLoader* ADownLoader);

// Writes ADownLoader's image under the key's write lock, after appending to its job list the
// jobs the stored list holds beyond ABaseline (the stored list as ADownLoader read it): jobs
// another process stored meanwhile are kept, jobs of ABaseline that ADownLoader no longer
// holds stay removed. Raises as WriteRegistry does.
void WriteRegistryKeepingNewJobs(TclMultiDownLoader* ADownLoader, const std::string& APath,
                                 const TStoredJobCounts& ABaseline);
