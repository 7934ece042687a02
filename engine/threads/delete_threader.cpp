/*
 * Deletes the resource a URL names: over FTP a path ending in "/" removes a folder and any other
 * path a file; over HTTP it sends a DELETE request, reusing a kept one that matches the
 * connection, verb, object and flags.
 */
#include "engine/threads/delete_threader.h"

#include "engine/foundation/internet_error.h"

TclDeleteThreader::TclDeleteThreader(const std::string& AURL) : TclCustomThreader(AURL, nullptr) {}

void TclDeleteThreader::ProcessFtp(TclConnectAction* AConnect) {
  const std::string path = FtpPath();
  const BOOL done = !path.empty() && path.back() == '/'
                        ? FtpRemoveDirectoryA(AConnect->hResource(), path.c_str())
                        : FtpDeleteFileA(AConnect->hResource(), path.c_str());
  // Either call returns FALSE on failure; the error is built from the system's last error.
  if (!done) throw EclInternetError::CreateByLastError();
}

void TclDeleteThreader::ProcessHttp(TclConnectAction* AConnect) {
  const HINTERNET connectHandle = AConnect->hResource();
  const std::string objectName = FURLParser->Urlpath() + FURLParser->Extra();
  TclHttpOpenRequestAction* request =
      ReuseAction<TclHttpOpenRequestAction>([&](const TclHttpOpenRequestAction& A) {
        return A.hConnect() == connectHandle && A.lpszVerb() == "DELETE" &&
               A.lpszObjectName() == objectName && A.dwFlags() == GetRequestFlags();
      });
  try {
    // Only a new request is opened here; a reused one is already open.
    if (!request) {
      request = CreateRequest(AConnect, "DELETE");
      request->FireAction(AdjustTimeOut(FTimeOut));
    }
    if (!Terminated()) {
      AddRequestHeaders(request);
      SendRequest(request);
    }
  } catch (...) {
    ReleaseAction(request);
    throw;
  }
  ReleaseAction(request);
}
