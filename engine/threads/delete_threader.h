// The remote delete thread: the worker thread specialised to delete the resource its URL
// names, an FTP file (or a folder, for a path ending in "/") or an HTTP resource through the
// DELETE method. It asks for no resource facts. The owner normally runs it to its end with
// FreeOnTerminate off, Perform and Wait, then reads Status, LastError and LastErrorCode.
#pragma once

#include <string>

#include "engine/threads/custom_threader.h"

class TclDeleteThreader : public TclCustomThreader {
 public:
  explicit TclDeleteThreader(const std::string& AURL);

 protected:
  // DELETE, with the extra header lines, authentication passes and status check of every
  // request: a status of 400 or more fails the attempt.
  void ProcessHttp(TclConnectAction* AConnect) override;
  // Deletes the file or removes the folder directly on the worker: the call is not a
  // connection action, so neither TimeOut nor Stop interrupts it.
  void ProcessFtp(TclConnectAction* AConnect) override;
};
