// Writing a small file so that it appears whole or not at all, and stays after a power cut.
#pragma once

#include <cstddef>
#include <string>

// How WriteFileAtomically puts the new file in place.
enum class TAtomicWrite {
  Replace,     // rename over APath: a reader sees the old file or the new one, never a mix
  CreateOnly,  // only when APath does not exist yet: of several writers the first one wins
};

// Writes ASize bytes at AData to a unique temporary file in APath's folder (mode 0600, not
// following links), flushes it to disk, puts it in place as AHow says and flushes the folder,
// so the new name survives a power cut. Returns 0, or the errno value of the step that failed
// (EEXIST for CreateOnly when APath exists). The temporary file never remains.
int WriteFileAtomically(const std::string& APath, const void* AData, std::size_t ASize,
                        TAtomicWrite AHow = TAtomicWrite::Replace);
