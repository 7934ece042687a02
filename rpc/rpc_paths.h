// Where a remote caller may have a download saved.
//
// A caller names a folder ("dir", absolute or relative to the download folder) and a file
// name ("out", relative to that folder). The result must lie inside one of the allowed
// folders (the download folder and those the user listed): a ".." component is refused
// outright, an absolute folder outside them is refused, and the folder is judged by its real
// path (links resolved), so a link inside an allowed folder that points out of it does not
// let a caller out. A target file that is itself a symbolic link is refused too.
//
// Threads: any; it reads the file system only.
#pragma once

#include <string>
#include <vector>

struct TRpcTarget {
  bool Ok = false;
  std::string Error;   // why the target was refused
  std::string Folder;  // the folder to save in (created), with no trailing slash
  std::string File;    // Folder + "/" + out, or empty when no out was given
};

// Resolves ADir and AOut (either may be empty) against ADownloadFolder and checks them against
// AAllowed (ADownloadFolder is always allowed). Creates the folder when it is missing and the
// check passes.
TRpcTarget ResolveRpcTarget(const std::string& ADownloadFolder,
                            const std::vector<std::string>& AAllowed, const std::string& ADir,
                            const std::string& AOut);
