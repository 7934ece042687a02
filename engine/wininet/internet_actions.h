// The actions a connection runs: one class per blocking internet-layer call. Each constructor
// takes the owner connection, then (except for the root-opening action) the root handle the
// action works under, then the call's own arguments. Execute makes the call on the connection
// thread with the owner connection as context, so the status callback gets it back.
//
// Text arguments are UTF-8, which is what the layer's A functions take here. The optional ones
// (proxy, bypass, user name, password, verb, version, referrer, headers) are passed as none
// when empty; the others as an empty text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/wininet/internet_connection.h"

class TclInternetOpenAction : public TclInternetResourceAction {
 public:
  // The proxy and bypass texts lose leading and trailing blanks and control characters.
  TclInternetOpenAction(TclInternetConnection* AOwner, const std::string& AlpszAgent,
                        DWORD AdwAccessType, const std::string& AlpszProxy,
                        const std::string& AlpszProxyBypass, DWORD AdwFlags);

  const std::string& lpszAgent() const { return FlpszAgent; }
  DWORD dwAccessType() const { return FdwAccessType; }
  const std::string& lpszProxy() const { return FlpszProxy; }
  const std::string& lpszProxyBypass() const { return FlpszProxyBypass; }

 protected:
  void Execute() override;
  bool NeverWaits() const override { return true; }

 private:
  std::string FlpszAgent;
  DWORD FdwAccessType;
  std::string FlpszProxy;
  std::string FlpszProxyBypass;
  DWORD FdwFlags;
};

class TclConnectAction : public TclInternetResourceAction {
 public:
  TclConnectAction(TclInternetConnection* AOwner, HINTERNET hInet,
                   const std::string& AlpszServerName, INTERNET_PORT AnServerPort,
                   const std::string& AlpszUsername, const std::string& AlpszPassword,
                   DWORD AdwService, DWORD AdwFlags);

  const std::string& lpszServerName() const { return FlpszServerName; }
  INTERNET_PORT nServerPort() const { return FnServerPort; }
  const std::string& lpszUsername() const { return FlpszUsername; }
  const std::string& lpszPassword() const { return FlpszPassword; }
  DWORD dwService() const { return FdwService; }
  DWORD dwFlags() const { return FdwFlags; }

 protected:
  void Execute() override;
  // An FTP connection logs in; an HTTP one only names the server.
  bool NeverWaits() const override { return FdwService == INTERNET_SERVICE_HTTP; }

 private:
  std::string FlpszServerName;
  INTERNET_PORT FnServerPort;
  std::string FlpszUsername;
  std::string FlpszPassword;
  DWORD FdwService;
  DWORD FdwFlags;
};

class TclFtpFindFirstFileAction : public TclInternetResourceAction {
 public:
  TclFtpFindFirstFileAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhConnect,
                            const std::string& AlpszSearchFile, DWORD AdwFlags);

  // The first entry found, filled by the call.
  const WIN32_FIND_DATAW& lpFindFileData() const { return FlpFindFileData; }

 protected:
  void Execute() override;

 private:
  HINTERNET FhConnect;
  WIN32_FIND_DATAW FlpFindFileData{};
  std::u16string FlpszSearchFile;
  DWORD FdwFlags;
};

class TclFtpOpenFileAction : public TclInternetResourceAction {
 public:
  TclFtpOpenFileAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhConnect,
                       const std::string& AlpszFileName, DWORD AdwAccess, DWORD AdwFlags);

  HINTERNET hConnect() const { return FhConnect; }
  const std::string& lpszFileName() const { return FlpszFileName; }

 protected:
  void Execute() override;

 private:
  HINTERNET FhConnect;
  std::string FlpszFileName;
  DWORD FdwAccess;
  DWORD FdwFlags;
};

class TclHttpOpenRequestAction : public TclInternetResourceAction {
 public:
  // AlplpszAcceptTypes is passed to the layer unchanged and must outlive the action's runs.
  TclHttpOpenRequestAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhConnect,
                           const std::string& AlpszVerb, const std::string& AlpszObjectName,
                           const std::string& AlpszVersion, const std::string& AlpszReferrer,
                           LPCSTR* AlplpszAcceptTypes, DWORD AdwFlags);

  HINTERNET hConnect() const { return FhConnect; }
  const std::string& lpszVerb() const { return FlpszVerb; }
  const std::string& lpszObjectName() const { return FlpszObjectName; }
  DWORD dwFlags() const { return FdwFlags; }

 protected:
  void Execute() override;
  bool NeverWaits() const override { return true; }

 private:
  HINTERNET FhConnect;
  std::string FlpszVerb;
  std::string FlpszObjectName;
  std::string FlpszVersion;
  std::string FlpszReferrer;
  LPCSTR* FlplpszAcceptTypes;
  DWORD FdwFlags;
};

class TclHttpSendRequestAction : public TclInternetAction {
 public:
  // AlpOptional (AdwOptionalLength bytes) is passed unchanged and must outlive the runs.
  TclHttpSendRequestAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhRequest,
                           const std::string& AlpszHeaders, LPVOID AlpOptional,
                           DWORD AdwOptionalLength);

 protected:
  void Execute() override;

 private:
  HINTERNET FhRequest;
  std::string FlpszHeaders;
  LPVOID FlpOptional;
  DWORD FdwOptionalLength;
};

// Reads into the caller's buffer; fired once per block with dwNumberOfBytesToRead set before
// each firing. A successful read of 0 bytes is the end of the data.
class TclInternetReadFileAction : public TclInternetAction {
 public:
  TclInternetReadFileAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhFile,
                            LPVOID AlpBuffer);

  DWORD dwNumberOfBytesToRead() const { return FdwNumberOfBytesToRead; }
  void SetdwNumberOfBytesToRead(DWORD Value) { FdwNumberOfBytesToRead = Value; }
  // The count the last run read.
  DWORD lpdwNumberOfBytesRead() const { return FdwNumberOfBytesRead; }

  // Reads like FireAction(ATimeOut) (never silent), but takes the bytes the internet layer
  // already holds on the calling thread, and hands only a read that has to wait for the
  // network to the connection thread: on a fast link most blocks then cost no thread
  // switch. When the connection has fire-action handlers, every read goes through
  // FireAction so that they see each one. Either way a read returns what has arrived (at
  // least one byte, at most dwNumberOfBytesToRead), so the time-out measures silence.
  void FireRead(int ATimeOut);

 protected:
  void Execute() override;

 private:
  // Copies held bytes into the buffer from the start; returns their count.
  DWORD ReadHeld();

  HINTERNET FhFile;
  LPVOID FlpBuffer;
  DWORD FdwNumberOfBytesToRead = 0;
  DWORD FdwNumberOfBytesRead = 0;
};

// Never records a failure: FileSize then holds the call's failure value in its low half.
class TclFtpGetFileSizeAction : public TclInternetAction {
 public:
  TclFtpGetFileSizeAction(TclInternetConnection* AOwner, HINTERNET hInet, HINTERNET AhFile);

  std::int64_t FileSize() const { return FFileSize; }

 protected:
  void Execute() override;

 private:
  HINTERNET FhFile;
  std::int64_t FFileSize = 0;
};
