// Where a remote caller may have a download saved: the dir/out confinement.
#include "rpc/rpc_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Fixture giving every test a fresh temporary tree: dl is the download folder, extra a second
// allowed folder and outside a place no target may reach.
class RpcPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillet-rpcpaths-XXXXXX").string();
    FRoot = mkdtemp(pattern.data());
    fs::create_directories(Downloads() + "/inside");
    fs::create_directories(Extra());
    fs::create_directories(FRoot + "/outside");
    // Links inside the download folder: one out of it, one to another place inside.
    fs::create_directory_symlink(FRoot + "/outside", Downloads() + "/escape");
    fs::create_directory_symlink(Downloads() + "/inside", Downloads() + "/alias");
    fs::create_symlink(FRoot + "/outside/target", Downloads() + "/linked.bin");
  }
  void TearDown() override { fs::remove_all(FRoot); }
  std::string Downloads() const { return FRoot + "/dl"; }
  std::string Extra() const { return FRoot + "/extra"; }
  // Wraps ResolveRpcTarget with dl as the base folder and extra as the only additional allowed
  // folder.
  TRpcTarget Resolve(const std::string& ADir, const std::string& AOut) const {
    return ResolveRpcTarget(Downloads(), {Extra()}, ADir, AOut);
  }
  std::string FRoot;
};

TEST_F(RpcPaths, TargetsInsideTheAllowedFoldersAreTakenWithTheirRealPath) {
  struct {
    std::string Dir, Out, Folder, File;
  } cases[] = {
      {"", "", "/dl", ""},
      {"", "a.bin", "/dl", "/dl/a.bin"},
      {"inside", "a.bin", "/dl/inside", "/dl/inside/a.bin"},
      {"new/deeper", "", "/dl/new/deeper", ""},
      {"alias", "b.bin", "/dl/inside", "/dl/inside/b.bin"},
      {"", "sub/c.bin", "/dl/sub", "/dl/sub/c.bin"},
      {"@ABS@/extra/x", "d.bin", "/extra/x", "/extra/x/d.bin"},
  };
  for (const auto& c : cases) {
    std::string dir = c.Dir;
    // "@ABS@" stands for the temporary root, known only at run time; substr(5) drops the
    // five-character marker so absolute paths can sit in the table.
    if (dir.rfind("@ABS@", 0) == 0) dir = FRoot + dir.substr(5);
    const TRpcTarget target = Resolve(dir, c.Out);
    SCOPED_TRACE(c.Dir + " | " + c.Out);
    ASSERT_TRUE(target.Ok) << target.Error;
    // Expected paths are built on canonical(FRoot) because the result is a real path and the temp
    // folder may itself be reached through a link. alias therefore resolves to dl/inside, and a
    // missing folder such as new/deeper is created, as the is_directory check requires.
    EXPECT_EQ(target.Folder, fs::canonical(FRoot).string() + c.Folder);
    // An empty out gives an empty File, with only the folder resolved.
    EXPECT_EQ(target.File, c.File.empty() ? "" : fs::canonical(FRoot).string() + c.File);
    EXPECT_TRUE(fs::is_directory(target.Folder));
  }
}

TEST_F(RpcPaths, TargetsOutsideAreRefusedAndNothingIsMadeForThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"/etc", ""},
      {"/etc", "passwd"},
      {"", "../../x"},
      {"inside/../..", "x"},
      {"..", ""},
      {"", "/etc/passwd"},
      {"escape", "x.bin"},
      {"escape/made-through-link", ""},
      {"", "linked.bin"},
      {"@ABS@/outside/new", ""},
      {"@ABS@/dl-sibling", ""},
      {"", "."},
  };
  // Covers absolute paths, .. climbs, links out of dl, a sibling whose name starts like dl, and
  // "." as out; each must fail with a message.
  for (const auto& [rawDir, out] : cases) {
    std::string dir = rawDir;
    if (dir.rfind("@ABS@", 0) == 0) dir = FRoot + dir.substr(5);
    SCOPED_TRACE(dir + " | " + out);
    const TRpcTarget target = Resolve(dir, out);
    EXPECT_FALSE(target.Ok);
    EXPECT_FALSE(target.Error.empty());
  }
  // The refusals must not have created any folder on the way, not even through the escape link.
  EXPECT_FALSE(fs::exists(FRoot + "/outside/new"));
  EXPECT_FALSE(fs::exists(FRoot + "/outside/made-through-link"));
  EXPECT_FALSE(fs::exists(FRoot + "/dl-sibling"));
}

}  // namespace
