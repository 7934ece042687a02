// The HTTP request handle: what HttpOpenRequestA opened, the headers the caller added, and
// the response of the last send. Internal to platform/internet/.
//
// Only the thread using the handle touches it (the header callback runs inside that thread's
// Drive); the exchange of a send lives in Exchange (http_exchange.h).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/internet/internal/header_list.h"
#include "platform/internet/internal/http_exchange.h"
#include "platform/internet/internal/transfer_handle.h"

class THttpRequest : public TTransferHandle {
 public:
  THttpRequest(std::shared_ptr<TInternetHandle> connect, DWORD_PTR context)
      : TTransferHandle(THandleKind::HttpRequest, std::move(connect), context), Exchange(*this) {}
  ~THttpRequest() override;

  TConnectHandle& Connect() const { return *static_cast<TConnectHandle*>(Parent()); }
  bool Secure() const { return (Flags & INTERNET_FLAG_SECURE) != 0; }
  // The port the request was opened for: the connect handle's, or the scheme's default.
  INTERNET_PORT OriginPort() const;
  // The object name as it goes on the wire: bytes a URL path cannot carry escaped, and a
  // leading slash.
  std::string EscapedObjectName() const;
  // "GET /path HTTP/1.1": the first line of the request.
  std::string RequestLine() const;

  bool BodyLength(std::uint64_t& length) const override;
  bool AcceptsRanges() const override;
  bool Readable() const override { return HaveResponse; }
  // The unread rest of the response body is announced and at most a few tens of KiB: worth
  // reading away so that the connection can serve a later request.
  bool ShortRestLeft() const;

  // Set by HttpOpenRequestA.
  std::string Verb = "GET";
  std::string ObjectName = "/";
  bool Http10 = false;
  std::string Referrer;
  std::string Accept;
  DWORD Flags = 0;

  THeaderList RequestHeaders;
  std::vector<char> Body;

  // The response whose headers were last completed.
  bool HaveResponse = false;
  std::string StatusLine;
  int StatusCode = 0;
  THeaderList ResponseHeaders;
  // The URL of the exchange in progress or last made (after redirects).
  std::string CurrentUrl;

  // Authentication schemes the server and the proxy last offered (CURLAUTH_* bits); kept
  // from one send to the next.
  unsigned long ServerAuthSchemes = 0;
  unsigned long ProxyAuthSchemes = 0;

  THttpExchange Exchange;
};
