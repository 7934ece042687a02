// The HTTP request handle. Internal to platform/internet/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/internet/internal/transfer_handle.h"

using THeaderList = std::vector<std::pair<std::string, std::string>>;

class THttpRequest : public TTransferHandle {
 public:
  THttpRequest(std::shared_ptr<TInternetHandle> connect, DWORD_PTR context)
      : TTransferHandle(THandleKind::HttpRequest, std::move(connect), context) {}
  ~THttpRequest() override;

  TConnectHandle& Connect() const { return *static_cast<TConnectHandle*>(Parent()); }
  bool Secure() const { return (Flags & INTERNET_FLAG_SECURE) != 0; }

  bool BodyLength(std::uint64_t& length) const override;
  bool AcceptsRanges() const override;
  bool Readable() const override { return HaveResponse; }

  // Set by HttpOpenRequestA.
  std::string Verb = "GET";
  std::string ObjectName = "/";
  bool Http10 = false;
  std::string Referrer;
  std::string Accept;
  DWORD Flags = 0;

  THeaderList RequestHeaders;
  std::vector<char> Body;

  // The response whose headers were last completed. Written by the header callback.
  bool HaveResponse = false;
  std::string StatusLine;
  int StatusCode = 0;
  THeaderList ResponseHeaders;
  std::string CurrentUrl;

  // Authentication schemes the server and the proxy last offered (CURLAUTH_* bits).
  unsigned long ServerAuthSchemes = 0;
  unsigned long ProxyAuthSchemes = 0;

  // State of the exchange in progress.
  std::string PartStatusLine;
  THeaderList PartHeaders;
  bool FinalHeaders = false;
  // The exchange goes through a proxy tunnel not yet established: header blocks are the
  // proxy's answers to CONNECT. The last refusal is kept for the caller.
  bool Tunneling = false;
  std::string TunnelStatusLine;
  THeaderList TunnelHeaders;
  bool FollowRedirect = false;
  int Redirects = 0;
  // An exchange of the current send went over HTTPS: credentials are not sent over plain
  // HTTP after it.
  bool WentSecure = false;
  // The header lines handed to curl for the current exchange: to the server, and to the
  // proxy alone.
  curl_slist* CurlHeaders = nullptr;
  curl_slist* CurlProxyHeaders = nullptr;
};

// A header's values by name (case-insensitive), in order.
std::vector<std::string> FindHeaders(const THeaderList& list, const std::string& name);
