/*
 * Tests how the user's config, data and download folders are found from environment variables and
 * the desktop's user-dirs.dirs file. The fixture gives each test a fresh temporary HOME, clears
 * the three XDG variables read here, and restores all four variables afterwards; WriteUserDirs
 * writes the settings file into the home's config folder. The tests check that only absolute
 * variables are taken, which download source wins, how quoted lines are parsed, and that the
 * settings file follows XDG_CONFIG_HOME.
 */
#include "platform/kernel/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

// A temporary home with its own config folder; the variables the folders are read from are
// set for the test and restored afterwards.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-home-XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, which is why the pattern is a mutable string.
    FHome = mkdtemp(pattern.data());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOWNLOAD_DIR"}) {
      const char* value = std::getenv(name);
      // std::nullopt records a variable that was unset, kept apart from one set to empty, so
      // TearDown can restore either state.
      FSaved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    setenv("HOME", FHome.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : FSaved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // Deletes the temporary home and everything the test wrote into it.
    std::filesystem::remove_all(FHome);
  }
  void WriteUserDirs(const std::string& AText) {
    std::filesystem::create_directories(FHome + "/.config");
    // Each call truncates the file, so a table case never sees an earlier case's line.
    std::ofstream(FHome + "/.config/user-dirs.dirs") << AText;
  }

  std::string FHome;
  std::map<std::string, std::optional<std::string>> FSaved;
};

TEST_F(UserFolders, ConfigAndDataFolderTakeOnlyAbsoluteVariables) {
  EXPECT_EQ(UserConfigFolder(), FHome + "/.config");
  EXPECT_EQ(UserDataFolder(), FHome + "/.local/share");
  // Relative values are ignored and the home-based defaults return.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(UserConfigFolder(), FHome + "/.config");
  EXPECT_EQ(UserDataFolder(), FHome + "/.local/share");
  setenv("XDG_CONFIG_HOME", "/etc/cfg", 1);
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(UserConfigFolder(), "/etc/cfg");
  EXPECT_EQ(UserDataFolder(), "/srv/data");
}

TEST_F(UserFolders, DownloadFolderPrefersTheVariableThenTheDesktopThenTheHome) {
  // With no variable and no settings file, the home's Downloads folder is used.
  EXPECT_EQ(UserDownloadFolder(), FHome + "/Downloads");
  WriteUserDirs(
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Ladda ner\"\n");
  EXPECT_EQ(UserDownloadFolder(), FHome + "/Ladda ner");
  setenv("XDG_DOWNLOAD_DIR", "/mnt/incoming", 1);
  EXPECT_EQ(UserDownloadFolder(), "/mnt/incoming");
  // An empty XDG_DOWNLOAD_DIR counts as unset, so the settings file applies again.
  setenv("XDG_DOWNLOAD_DIR", "", 1);
  EXPECT_EQ(UserDownloadFolder(), FHome + "/Ladda ner");
}

TEST_F(UserFolders, DesktopSettingIsReadAsTheDesktopWritesIt) {
  struct Case {
    const char* line;
    std::string expected;
  };
  // Leading spaces are allowed, $HOME is expanded only as a whole word at the start, and \" inside
  // the quotes becomes a plain quote; a relative value, an unclosed quote or a commented line
  // falls back to the default.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"", "<home>/a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "<home>"},
      // Not the desktop's form: the home's Downloads folder.
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", "<home>/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", "<home>/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/unclosed", "<home>/Downloads"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"", "<home>/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteUserDirs(std::string(c.line) + "\n");
    std::string expected = c.expected;
    // "<home>" stands for the temporary home, whose path is known only at run time; rfind at
    // position 0 is a prefix test.
    if (expected.rfind("<home>", 0) == 0) expected.replace(0, 6, FHome);
    EXPECT_EQ(UserDownloadFolder(), expected);
  }
}

TEST_F(UserFolders, DesktopSettingFollowsTheConfigFolder) {
  const std::string config = FHome + "/elsewhere";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/from/elsewhere\"\n";
  // The settings file is looked up under XDG_CONFIG_HOME rather than under the home's .config.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(UserDownloadFolder(), "/from/elsewhere");
}

}  // namespace
