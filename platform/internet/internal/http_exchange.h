// The exchanges of one send of an HTTP request: the curl options of each exchange, the
// response header blocks as they arrive, and the redirects followed up to the final response.
// Internal to platform/internet/.
//
// Owned by its request handle and used only by the thread using that handle; the header
// callback runs inside that thread's Drive.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "platform/internet/internal/header_list.h"
#include "platform/internet/internal/internet_handle.h"
#include "platform/internet/internal/url_origin.h"

class THttpRequest;

class THttpExchange {
 public:
  explicit THttpExchange(THttpRequest& ARequest) : FRequest(ARequest) {}
  THttpExchange(const THttpExchange&) = delete;
  THttpExchange& operator=(const THttpExchange&) = delete;
  // The request's transfer must be gone first: curl may use the header lists until then.
  ~THttpExchange();

  // Sends the request (its headers and body as they are now) and follows redirects until
  // final response headers arrive, which the request then holds. 0, or the error of the send;
  // a tunnel the proxy refused counts as a response (the proxy's).
  DWORD Send();

  // Takes one header line curl received. Called by the transfer's header callback.
  void OnHeaderLine(std::string_view ALine);

 private:
  // Readies the request for a new send: the unread rest of the previous response is read
  // away when short (keeping the connection), otherwise abandoned.
  void ResetForSend();
  // Sets every option of one exchange (the first, or a redirect's) to AUrl with AMethod.
  void Prepare(const std::string& AUrl, const std::string& AMethod);
  void SetRequestOptions(const std::string& AUrl, const THandleSettings& ASettings);
  void SetMethod(const std::string& AMethod);
  // Whether the server's credentials (Authorization, cookies given by the caller, the user
  // name and password) may go to ATarget. Notes an exchange over HTTPS for the rest of the
  // send.
  bool CredentialsGoToTarget(const TUrlOrigin& ATarget);
  // Sets the proxy for ATarget and returns it: empty for none and for the environment's
  // (which curl finds itself).
  std::string SetProxy(const TUrlOrigin& ATarget);
  // The caller's header lines, Accept and the stored cookies. Proxy-Authorization goes only
  // to a proxy set for this exchange (AToProxy), and only to it.
  void SetHeaders(const std::string& AUrl, bool AToProxy, bool AToOrigin);
  void SetCredentials(const THandleSettings& ASettings, bool AToOrigin);
  void SetConnectionKey(const THandleSettings& ASettings, const TUrlOrigin& ATarget,
                        const std::string& AProxy, bool AToOrigin);
  // Clears the header block state for the exchange about to start.
  void ResetBlocks(const TUrlOrigin& ATarget, const std::string& AProxy);

  // Decides what a completed header block is: a proxy's answer to CONNECT, an interim
  // response, a redirect to follow, or the final response.
  void CompleteHeaderBlock();
  // Whether the exchange opened a connection of its own.
  bool OnNewConnection() const;
  // A tunnel the proxy refused: its answer becomes the response the caller sees, as it
  // would for a plain HTTP request through the proxy.
  bool TakeProxyRefusal();
  // The exchange ended without final headers and without failing: the redirect to follow.
  // Sets AUrl to its target and AMethod to its method; 0, or the error that ends the send.
  DWORD NextExchange(std::string& AMethod, std::string& AUrl);

  THttpRequest& FRequest;

  // The header block being received.
  std::string FPartStatusLine;
  THeaderList FPartHeaders;
  bool FFinalHeaders = false;
  // The exchange goes through a proxy tunnel not yet established: header blocks are the
  // proxy's answers to CONNECT. The last refusal is kept for the caller.
  bool FTunneling = false;
  std::string FTunnelStatusLine;
  THeaderList FTunnelHeaders;
  bool FFollowRedirect = false;
  int FRedirects = 0;
  // An exchange of the current send went over HTTPS: credentials are not sent over plain
  // HTTP after it.
  bool FWentSecure = false;
  // The header lines handed to curl for the current exchange: to the server, and to the
  // proxy alone.
  curl_slist* FCurlHeaders = nullptr;
  curl_slist* FCurlProxyHeaders = nullptr;
};
