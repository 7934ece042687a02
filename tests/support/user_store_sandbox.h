// Points the per-user key store and the password key at a fresh temporary folder for the
// lifetime of the object (XDG_CONFIG_HOME and XDG_DATA_HOME), and restores the environment
// and removes the folder afterwards. Construct it before anything reads those variables.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class TUserStoreSandbox {
 public:
  TUserStoreSandbox() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillet-store-XXXXXX").string();
    FRoot = mkdtemp(pattern.data());
    Save("XDG_CONFIG_HOME", FOldConfig);
    Save("XDG_DATA_HOME", FOldData);
    setenv("XDG_CONFIG_HOME", ConfigFolder().c_str(), 1);
    setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
  }
  ~TUserStoreSandbox() {
    Restore("XDG_CONFIG_HOME", FOldConfig);
    Restore("XDG_DATA_HOME", FOldData);
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  TUserStoreSandbox(const TUserStoreSandbox&) = delete;
  TUserStoreSandbox& operator=(const TUserStoreSandbox&) = delete;

  std::string Root() const { return FRoot; }
  std::string ConfigFolder() const { return FRoot + "/config"; }
  std::string DataFolder() const { return FRoot + "/data"; }
  std::string KeyFile() const { return DataFolder() + "/quillet/key"; }

 private:
  static void Save(const char* AName, std::optional<std::string>& ASlot) {
    if (const char* value = std::getenv(AName)) ASlot = value;
  }
  static void Restore(const char* AName, const std::optional<std::string>& ASlot) {
    if (ASlot)
      setenv(AName, ASlot->c_str(), 1);
    else
      unsetenv(AName);
  }

  std::string FRoot;
  std::optional<std::string> FOldConfig, FOldData;
};
