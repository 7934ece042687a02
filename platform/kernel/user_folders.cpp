/*
 * Finds the user's home, config, data and download folders from environment variables, the
 * password database and the desktop's user-dirs.dirs file. Nothing is cached: each call rereads
 * the environment and, for downloads, that file. Config, data and download lookups build on
 * UserHomeFolder through BelowHome, and the desktop lookup on UserConfigFolder, so an empty home
 * makes each fall through to its next choice.
 */
#include "platform/kernel/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

// An environment variable's value when it is an absolute path, else "".
std::string AbsoluteFromEnvironment(const char* AName) {
  const char* value = std::getenv(AName);
  // Relative and empty values count as unset.
  return value != nullptr && value[0] == '/' ? value : "";
}

// <home>/ARelative, or "" without a home.
std::string BelowHome(std::string_view ARelative) {
  std::string home = UserHomeFolder();
  if (home.empty()) return {};
  // A home of "/" keeps its single slash, giving "/.config".
  if (home.back() != '/') home += '/';
  return home.append(ARelative);
}

// The folder XDG_DOWNLOAD_DIR names in <config>/user-dirs.dirs, or "". A value is quoted and
// either starts with "$HOME" or is an absolute path; a backslash escapes the next character.
std::string DesktopDownloadFolder() {
  const std::string config = UserConfigFolder();
  if (config.empty()) return {};
  // A missing file makes the first getline fail, so the result is "".
  std::ifstream file(config + "/user-dirs.dirs");
  constexpr std::string_view Key = "XDG_DOWNLOAD_DIR=\"";
  std::string line, folder;
  while (std::getline(file, line)) {
    const auto start = line.find_first_not_of(" \t");
    // Leading spaces and tabs are skipped; any other line, a commented one included, is ignored.
    if (start == std::string::npos || line.compare(start, Key.size(), Key) != 0) continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = start + Key.size(); i < line.size() && !closed; ++i) {
      // A backslash as the line's last character has nothing to escape and is kept as it is.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
      } else {
        value += line[i];
      }
    }
    // A value without its closing quote is ignored.
    if (!closed) continue;
    // "$HOME" counts only whole or followed by '/', so "$HOMEX" is neither expanded nor absolute
    // and is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      const std::string home = UserHomeFolder();
      if (home.empty()) continue;
      // "$HOME/Downloads" with home "/home/u" gives "/home/u/Downloads".
      folder = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      folder = value;
    }
  }
  // Each valid line overwrites folder, so the last one in the file wins.
  return folder;
}

}  // namespace

std::string UserHomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset.
  if (home == nullptr || home[0] == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  // The password entry's storage may be reused by later lookups, so the folder is copied into the
  // returned string at once.
  return home != nullptr ? home : "";
}

std::string UserConfigFolder() {
  std::string folder = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
  return folder.empty() ? BelowHome(".config") : folder;
}

std::string UserDataFolder() {
  std::string folder = AbsoluteFromEnvironment("XDG_DATA_HOME");
  return folder.empty() ? BelowHome(".local/share") : folder;
}

std::string UserDownloadFolder() {
  // Unlike the config and data variables, this one is taken as set even when relative.
  if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); folder != nullptr && *folder)
    return folder;
  if (std::string folder = DesktopDownloadFolder(); !folder.empty()) return folder;
  if (std::string folder = BelowHome("Downloads"); !folder.empty()) return folder;
  return "Downloads";
}
