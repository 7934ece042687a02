// Published checksum lists beside a download: the per-file kind (`file.iso.sha256`, a bare
// digest or one line) and the folder-wide kind (`SHA256SUMS` with a line per file). Lines may
// be in the GNU form (`HEX  name`, `HEX *name`, a leading `\` when the name holds escapes) or
// the BSD form (`SHA256 (name) = HEX`), and the whole list may sit inside a clear-signed PGP
// message: its signed lines are read, the signature is not checked.
//
// How a job uses it: only when no response header gave a digest, and for a file of at least
// SidecarMinimumSize bytes unless the user asks, it tries ChecksumSidecars(URL) in order,
// fetching each folder-wide list once per folder per run (the same URL for every file of the
// folder, so a cache keyed by URL does it), and passes each list that downloads to
// ChecksumsForFile with the file's name as the URL gives it (RemoteFileName). A list that does
// not name the file is no digest for it. Everything here is pure and safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/verify/digest.h"

// Files smaller than this are not worth the extra requests of probing for lists.
constexpr std::int64_t SidecarMinimumSize = 1024 * 1024;

struct TChecksumSidecar {
  std::string URL;
  std::string Name;  // the list's file name, the source shown to the user
  bool FolderWide = false;
};

// The lists to probe for a file's URL, in this order: <url>.sha256, <url>.sha512, <url>.md5,
// then SHA256SUMS, SHA512SUMS and sha256sums.txt in the same folder. The query and fragment
// are left out (a list is a file of its own); user name and password stay. Empty when the URL
// has no file name (no path, or a path ending in "/").
std::vector<TChecksumSidecar> ChecksumSidecars(std::string_view AURL);

// The file name a URL's path ends in, percent escapes decoded; empty when it has none.
std::string RemoteFileName(std::string_view AURL);

// The digests a list gives for AFileName. The algorithm comes from a BSD line's tag, else from
// the list's name (.sha256, .sha512, .sha1, .md5, SHA256SUMS, sha512sums.txt ...), else from
// the digest's length. A name matches exactly, a leading "./" and blanks at the line's ends
// aside; in a per-file list (its name is the file's name plus an extension) a bare digest
// counts for the file, and so does a line whose name ends in "/<file name>". Warnings: a list
// with no readable line at all, a line for the file whose digest does not fit its algorithm,
// and lines for the file that disagree (that algorithm is then left out).
TDigestScan ChecksumsForFile(std::string_view AListText, std::string_view AListName,
                             std::string_view AFileName);
