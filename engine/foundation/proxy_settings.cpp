#include "engine/foundation/proxy_settings.h"

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

void TclHttpProxySettings::Clear() {
  FAuthenticationType = DefaultAuthenticationType;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
  FPort = DefaultPort;
}

void TclHttpProxySettings::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TclHttpProxySettings*>(Source)) {
    FAuthenticationType = source->FAuthenticationType;
    FUserName = source->FUserName;
    FPassword = source->FPassword;
    FServer = source->FServer;
    FPort = source->FPort;
    return;
  }
  TPersistent::Assign(Source);
}

void TclHttpProxySettings::SetAuthenticationType(TclAuthenticationType Value) {
  if (Value >= atBasic && Value <= atAutoDetect) FAuthenticationType = Value;
}

void TclFtpProxySettings::Clear() {
  FProxyType = DefaultProxyType;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
  FPort = DefaultPort;
}

void TclFtpProxySettings::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TclFtpProxySettings*>(Source)) {
    FProxyType = source->FProxyType;
    FUserName = source->FUserName;
    FPassword = source->FPassword;
    FServer = source->FServer;
    FPort = source->FPort;
    return;
  }
  TPersistent::Assign(Source);
}

void TclFtpProxySettings::SetProxyType(TclFtpProxyType Value) {
  if (Value >= ptNone && Value <= ptAccount) FProxyType = Value;
}

std::string GetProxyText(const std::string& ASchemeWord, const std::string& AServer, int APort) {
  if (AServer.empty()) return {};
  std::string server = AServer;
  if (!StartsWithNoCase(server, "http") && !StartsWithNoCase(server, "ftp"))
    server = ASchemeWord + "://" + server;
  return ASchemeWord + "=" + server + ":" + std::to_string(APort);
}

std::string GetProxyTextForUrl(TclUrlType AUrlType, const TclHttpProxySettings& AHttpProxy,
                               const TclFtpProxySettings& AFtpProxy) {
  switch (AUrlType) {
    case utFTP:
      return GetProxyText("ftp", AFtpProxy.Server(), AFtpProxy.Port());
    case utHTTP:
      return GetProxyText("http", AHttpProxy.Server(), AHttpProxy.Port());
    case utHTTPS:
      return GetProxyText("https", AHttpProxy.Server(), AHttpProxy.Port());
    default:
      return {};
  }
}
