// The cookie files of a download manager: one read into the internet layer's cookie store
// before downloads begin, one written from the store when they have ended.
//
// Threads: any (the store locks itself); the manager calls these on its base thread.
#pragma once

#include <string>
#include <vector>

// What is known of a cookie file that was read, so that an unchanged file is not read again.
struct TCookiesFileStamp {
  std::string FileName;
  long long ModifiedNs = -1;
  long long Size = -1;
  bool operator==(const TCookiesFileStamp&) const = default;
};

// The stamp of AFileName as it is now (ModifiedNs -1 when it cannot be examined).
TCookiesFileStamp CookiesFileStamp(const std::string& AFileName);

// Reads the cookie file AFileName into the internet layer's store. Returns one message per
// line skipped ("FILE line N: skipped, REASON"; never a name or value) or the reason the file
// could not be read; the readable cookies are taken in any case.
std::vector<std::string> LoadCookiesFile(const std::string& AFileName);

// Writes every cookie of the store to AFileName (mode 0600, replaced atomically). Returns an
// empty text, or the reason the file could not be written.
std::string SaveCookiesFile(const std::string& AFileName);
