/*
 * Moves cookies between a cookie file and the internet layer's store. Loading reads the whole
 * file, parses it against the current time and imports the parsed cookies. Saving formats the
 * whole store and writes it atomically. Failures come back as message text, not exceptions.
 */
#include "engine/manager/cookies_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/internet/cookie_file.h"
#include "platform/rtl/atomic_file.h"

TCookiesFileStamp CookiesFileStamp(const std::string& AFileName) {
  TCookiesFileStamp stamp;
  stamp.FileName = AFileName;
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) == 0) {
    // Seconds and nanoseconds are folded into one count: 2 s and 5 ns give 2000000005.
    stamp.ModifiedNs =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.Size = st.st_size;
  }
  return stamp;
}

std::vector<std::string> LoadCookiesFile(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) {
    // errno is saved before the message is built, since building the string can change it.
    const int error = errno;
    return {"cannot read the cookies file " + AFileName + ": " + std::strerror(error)};
  }
  std::ostringstream text;
  text << in.rdbuf();
  const TCookieFileParse parse = ParseCookieFile(text.str(), std::time(nullptr));
  std::vector<std::string> messages;
  for (const TCookieFileWarning& warning : parse.Warnings) {
    messages.push_back(AFileName + " line " + std::to_string(warning.Line) + ": skipped, " +
                       warning.Reason);
  }
  // The cookies are imported even when some lines produced warnings.
  ImportInternetCookies(parse.Cookies);
  return messages;
}

std::string SaveCookiesFile(const std::string& AFileName) {
  const std::string text = FormatCookieFile(InternetCookies());
  const int error = WriteFileAtomically(AFileName, text.data(), text.size());
  if (error == 0) return {};
  return "cannot write the cookies file " + AFileName + ": " + std::strerror(error);
}
