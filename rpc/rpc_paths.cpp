/*
 * Turns a caller's dir and out into a real folder and file inside an allowed root. Text checks
 * come first: zero bytes, "..", an absolute out, or an out naming no file. RealWay then resolves
 * links on the existing part of the path, and IsInside compares the result component by component
 * with each root's canonical form. Only after that is the folder created and resolved again, to
 * confirm it is unchanged. Each refusal comes back through Refuse with Ok false and a reason.
 */
#include "rpc/rpc_paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whole components are compared, so "a..b" passes while "a/../b" is refused.
bool HasDotDot(const fs::path& APath) {
  for (const auto& part : APath) {
    if (part == "..") return true;
  }
  return false;
}

// The real path of the deepest existing folder on APath's way plus the missing rest; empty
// when a part of the way exists but is not a folder.
fs::path RealWay(const fs::path& APath) {
  fs::path existing = APath;
  fs::path rest;
  std::error_code ec;
  // Walks up to the deepest existing ancestor: for /dl/new/sub with only /dl present, existing
  // ends as /dl and rest as new/sub. An error from exists counts as missing.
  while (!existing.empty() && !fs::exists(existing, ec)) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  // Only the existing part can be canonicalized; the missing rest has no links yet and is joined
  // back and normalized by text alone.
  fs::path real = fs::canonical(existing.empty() ? fs::path("/") : existing, ec);
  if (ec || !fs::is_directory(real, ec)) return {};
  return rest.empty() ? real : (real / rest).lexically_normal();
}

// The test is by component, so /dl2 is not inside /dl, although a plain string prefix would be.
bool IsInside(const fs::path& APath, const fs::path& ARoot) {
  auto p = APath.begin();
  for (auto r = ARoot.begin(); r != ARoot.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == APath.end() || *p != *r) return false;
  }
  return true;
}

TRpcTarget Refuse(const std::string& AWhy) {
  TRpcTarget target;
  target.Error = AWhy;
  return target;
}

}  // namespace

TRpcTarget ResolveRpcTarget(const std::string& ADownloadFolder,
                            const std::vector<std::string>& AAllowed, const std::string& ADir,
                            const std::string& AOut) {
  // Roots not starting with '/' are skipped below and a relative dir is joined onto this folder,
  // so it must be absolute.
  if (ADownloadFolder.empty() || ADownloadFolder.front() != '/')
    return Refuse("no download folder is set");
  const fs::path dir(ADir);
  const fs::path out(AOut);
  // A std::string can carry a zero byte, and a system call would read the path only up to it.
  if (ADir.find('\0') != std::string::npos || AOut.find('\0') != std::string::npos)
    return Refuse("a path holds a zero byte");
  if (HasDotDot(dir)) return Refuse("dir may not hold \"..\"");
  if (HasDotDot(out)) return Refuse("out may not hold \"..\"");
  if (out.is_absolute()) return Refuse("out must be a name inside dir");
  // An out such as "a/" or "a/." has an empty or "." file name, so it names a folder.
  if (!AOut.empty() && (out.filename().empty() || out.filename() == "."))
    return Refuse("out must name a file");

  // An empty dir means the download folder. An absolute dir is taken as it is, and only the root
  // check below limits it.
  const fs::path folder = ADir.empty()        ? fs::path(ADownloadFolder)
                          : dir.is_absolute() ? dir
                                              : fs::path(ADownloadFolder) / dir;
  const fs::path wanted = AOut.empty() ? folder : folder / out;
  // With an out of "sub/f.bin", the folder resolved, checked and created is dir/sub; the file name
  // is joined back on later.
  const fs::path realFolder = RealWay(AOut.empty() ? wanted : wanted.parent_path());
  if (realFolder.empty()) return Refuse("the folder cannot be used");

  std::vector<std::string> roots = AAllowed;
  roots.insert(roots.begin(), ADownloadFolder);
  bool inside = false;
  for (const auto& root : roots) {
    if (root.empty() || root.front() != '/') continue;
    std::error_code ec;
    // weakly_canonical also accepts a listed root that does not exist yet, and it resolves the
    // links of the existing part, so both sides of IsInside are real paths.
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    if (!ec && IsInside(realFolder, realRoot)) {
      inside = true;
      break;
    }
  }
  if (!inside) return Refuse("the folder is outside the allowed folders");

  std::error_code ec;
  fs::create_directories(realFolder, ec);
  if (ec || !fs::is_directory(realFolder, ec)) return Refuse("the folder cannot be made");
  // A link appearing between the check and the creation still leads inside: the real path
  // is what the download will use.
  if (RealWay(realFolder) != realFolder) return Refuse("the folder moved while it was made");

  TRpcTarget target;
  target.Ok = true;
  target.Folder = realFolder.string();
  if (!AOut.empty()) {
    // is_symlink looks at the entry itself, so a link is refused wherever it points. An error from
    // either test counts as false.
    const fs::path file = realFolder / wanted.filename();
    if (fs::is_symlink(file, ec)) return Refuse("out names a symbolic link");
    if (fs::is_directory(file, ec)) return Refuse("out names a folder");
    target.File = file.string();
  }
  return target;
}
