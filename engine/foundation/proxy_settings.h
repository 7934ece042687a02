// The proxies the engine goes through: one record for HTTP and HTTPS, one for FTP, and the
// rule that turns a record into the proxy text handed to the internet layer's root handle.
//
// Threads: a record belongs to one thread; worker threads get copies (Assign).
#pragma once

#include <string>

#include "engine/foundation/url_parser.h"
#include "platform/rtl/persistent.h"

// How credentials reach an HTTP proxy: atBasic sends them with every request; atAutoDetect
// hands them to the internet layer only after the proxy answered 407.
enum TclAuthenticationType { atBasic, atAutoDetect };

// Kept, copied and stored; no internet call uses it.
enum TclFtpProxyType {
  ptNone,
  ptUserSite,
  ptSite,
  ptOpen,
  ptUserPass,
  ptTransparent,
  ptCustomProxy,
  ptAccount
};

class TclHttpProxySettings : public TPersistent {
 public:
  static constexpr TclAuthenticationType DefaultAuthenticationType = atAutoDetect;
  static constexpr int DefaultPort = 8080;

  TclHttpProxySettings() { Clear(); }

  // Defaults for the type and the port, empty user name, password and server.
  void Clear();
  // Copies all five fields from another HTTP record; any other source throws EConvertError.
  void Assign(const TPersistent* Source) override;

  TclAuthenticationType AuthenticationType() const { return FAuthenticationType; }
  // A value outside the enumeration is ignored.
  void SetAuthenticationType(TclAuthenticationType Value);
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  // Empty means no proxy of this kind.
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& Value) { FServer = Value; }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }

 private:
  TclAuthenticationType FAuthenticationType;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort;
};

class TclFtpProxySettings : public TPersistent {
 public:
  static constexpr TclFtpProxyType DefaultProxyType = ptNone;
  static constexpr int DefaultPort = 21;

  TclFtpProxySettings() { Clear(); }

  void Clear();
  // Copies all five fields from another FTP record; any other source throws EConvertError.
  void Assign(const TPersistent* Source) override;

  TclFtpProxyType ProxyType() const { return FProxyType; }
  // A value outside the enumeration is ignored.
  void SetProxyType(TclFtpProxyType Value);
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& Value) { FServer = Value; }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }

 private:
  TclFtpProxyType FProxyType;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort;
};

// The proxy text "<scheme>=<server>:<port>", the server prefixed with "<scheme>://" unless it
// already begins with "http" or "ftp" in any letter case. Empty when the server is empty: the
// caller then opens the internet layer with the preconfigured access type and no proxy;
// otherwise with the proxy access type and this text.
std::string GetProxyText(const std::string& ASchemeWord, const std::string& AServer, int APort);

// The proxy text for a URL of the given type: FTP uses "ftp" and the FTP record, HTTP "http"
// and HTTPS "https" with the HTTP record; any other type gets an empty text.
std::string GetProxyTextForUrl(TclUrlType AUrlType, const TclHttpProxySettings& AHttpProxy,
                               const TclFtpProxySettings& AFtpProxy);
