// FTP handles. Internal to platform/internet/.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet/internal/transfer_handle.h"

// Collects the server's replies of one exchange (multi-line replies joined by CR LF).
struct TFtpReplyLog {
  std::string Last;
  DWORD LastCode = 0;
  bool TransferStarted = false;  // a 150 or 125 reply came: the data is flowing

  void Line(std::string_view line);
  // Makes the last reply the calling thread's InternetGetLastResponseInfoA text.
  void Publish() const;

 private:
  std::string FCurrent;
};

class TFtpFile : public TTransferHandle {
 public:
  TFtpFile(std::shared_ptr<TInternetHandle> connect, DWORD_PTR context)
      : TTransferHandle(THandleKind::FtpFile, std::move(connect), context) {}
  ~TFtpFile() override { Transfer.reset(); }

  bool BodyLength(std::uint64_t& length) const override;
  // A retrieval cannot be restarted at an offset through this handle.
  bool AcceptsRanges() const override { return false; }
  bool Readable() const override { return Open; }
  void AfterCall() override;

  bool Open = false;
  TFtpReplyLog Replies;
};

struct TFtpEntry {
  std::string Name;
  bool Directory = false;
  std::uint64_t Size = 0;
  bool HasTime = false;
  std::time_t Modified = 0;
};

class TFtpFind : public TInternetHandle {
 public:
  TFtpFind(std::shared_ptr<TInternetHandle> connect, DWORD_PTR context)
      : TInternetHandle(THandleKind::FtpFind, std::move(connect), context) {}
  std::vector<TFtpEntry> Entries;
  std::size_t Next = 0;
};

// Sets up a transfer for a path on the connect handle's server (URL, login, passive or
// active mode, proxy); replies go to the log.
void PrepareFtpTransfer(TTransfer& t, TConnectHandle& connect, const std::string& path,
                        TFtpReplyLog& replies);
// Logs in to the connect handle's server; 0 or the error.
DWORD FtpLogin(TConnectHandle& connect);
