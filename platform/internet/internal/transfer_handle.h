// Handles that deliver a body through InternetReadFile: HTTP requests and FTP files.
// Internal to platform/internet/.
#pragma once

#include <memory>

#include "platform/internet/internal/curl_transfer.h"

class TTransferHandle : public TInternetHandle {
 public:
  using TInternetHandle::TInternetHandle;

  // The transfer exists from the handle's creation to its destruction; only the thread
  // using the handle touches it.
  std::unique_ptr<TTransfer> Transfer;

  // The read position the caller asked for with InternetSetFilePointer, ahead of or equal to
  // the transfer's position.
  std::uint64_t SeekPosition = 0;
  bool SeekPending = false;

  // The length of the body as announced, when known.
  virtual bool BodyLength(std::uint64_t& length) const = 0;
  // The server accepts byte ranges of this resource.
  virtual bool AcceptsRanges() const = 0;
  // A body can be read (a response or an open file is there).
  virtual bool Readable() const = 0;
  // Records the server's last reply for the thread, after each call (FTP only).
  virtual void AfterCall() {}
};

BOOL ReadTransferHandle(TTransferHandle& handle, LPVOID buffer, DWORD size, LPDWORD read);
// Takes only body bytes the layer already holds (no waiting, no network); 0 bytes when none
// are held or a skip is still pending.
BOOL ReadHeldTransferHandle(TTransferHandle& handle, LPVOID buffer, DWORD size, LPDWORD read);
DWORD SeekTransferHandle(TTransferHandle& handle, LONG low, PLONG high, DWORD method);
