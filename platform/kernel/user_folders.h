// The current user's folders as the desktop names them. Each is read from the environment at
// every call, so a test may point them elsewhere.
#pragma once

#include <string>

// $HOME, else the home folder of the user's password entry; "" when neither is known.
std::string UserHomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config; "" without a home.
std::string UserConfigFolder();

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share; "" without a home.
std::string UserDataFolder();

// The folder downloads go to when the user named none: $XDG_DOWNLOAD_DIR when set, else the
// desktop's setting (XDG_DOWNLOAD_DIR in <config>/user-dirs.dirs, "$HOME/…" or an absolute
// path), else <home>/Downloads, else "Downloads" (relative to the working folder).
std::string UserDownloadFolder();
