/*
 * Implements the HTTP request calls on THttpRequest handles. HttpOpenRequestA builds the request
 * from the connect handle and its arguments, creates its transfer and routes the transfer's header
 * lines into Exchange before registering the handle. HttpAddRequestHeadersA and HttpSendRequestA
 * edit RequestHeaders. HttpSendRequestA then stores the body and runs Exchange.Send, which fills
 * in the response fields. HttpQueryInfoA passes the query to THttpInfoQuery. The destructor and
 * ShortRestLeft decide when an unread body rest is worth draining.
 */
#include "platform/internet/internal/http_request_handle.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/internet/internal/http_info_query.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

// A previous response with at most this much body left is read to its end before the next
// send, or when the handle closes, so that its connection can be reused.
constexpr std::uint64_t DrainLimit = 64 * 1024;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

THttpRequest::~THttpRequest() {
  // A short unread rest of the body that has already arrived is read away, so that its
  // connection stays open for a later request; nothing waits for the network here.
  if (Transfer && Transfer->Started() && !Transfer->Done() && !Parent()->IsAborted() &&
      ShortRestLeft())
    Transfer->FinishArrived();
  // Before the exchange's header lists, which curl uses until then.
  Transfer.reset();
}

INTERNET_PORT THttpRequest::OriginPort() const {
  const INTERNET_PORT port = Connect().Port;
  // A connect port of 0 means the scheme's default: 443 for a secure request, 80 otherwise.
  return port ? port : (Secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
}

std::string THttpRequest::EscapedObjectName() const {
  // Escapes the bytes curl's URL parser refuses in a path: blanks, controls, 8-bit bytes and
  // the few characters that would end the path.
  std::string out;
  for (unsigned char c : ObjectName) {
    // For example "docs/a b#1" becomes "/docs/a%20b%231".
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
      AppendPercentEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string THttpRequest::RequestLine() const {
  return Verb + " " + EscapedObjectName() + (Http10 ? " HTTP/1.0" : " HTTP/1.1");
}

bool THttpRequest::BodyLength(std::uint64_t& length) const {
  // No body length is known before a response. A HEAD response has no body whatever Content-Length
  // says.
  if (!HaveResponse || Verb == "HEAD") return false;
  auto values = ResponseHeaders.Find("Content-Length");
  if (values.empty()) return false;
  char* end = nullptr;
  // Only the first Content-Length value is used. Leading digits are enough, so "12abc" gives 12,
  // while text with no digits gives false.
  unsigned long long value = std::strtoull(values.front().c_str(), &end, 10);
  if (end == values.front().c_str()) return false;
  length = value;
  return true;
}

bool THttpRequest::AcceptsRanges() const {
  // A 206 response is itself a range answer, so ranges are taken as accepted even without an
  // Accept-Ranges header.
  if (StatusCode == 206) return true;
  for (const auto& value : ResponseHeaders.Find("Accept-Ranges"))
    if (strcasecmp(TrimBlanks(value).c_str(), "bytes") == 0) return true;
  return false;
}

bool THttpRequest::ShortRestLeft() const {
  std::uint64_t length = 0;
  // The length check keeps the unsigned subtraction from wrapping. With Content-Length 100000,
  // position 40000 leaves 60000, which is within the 65536 limit; position 30000 leaves 70000,
  // which is not.
  return BodyLength(length) && length >= Transfer->Position() &&
         length - Transfer->Position() <= DrainLimit;
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext) {
  auto connect = LookupHandleAs<TConnectHandle>(hConnect, THandleKind::Connect);
  if (!connect) return nullptr;
  if (connect->Service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  auto req = std::make_shared<THttpRequest>(connect, dwContext);
  // An empty or null verb keeps "GET". Any version other than "HTTP/1.0", including none, gives
  // HTTP/1.1.
  if (lpszVerb && *lpszVerb) req->Verb = lpszVerb;
  if (lpszObjectName && *lpszObjectName) req->ObjectName = lpszObjectName;
  req->Http10 = lpszVersion && strcasecmp(lpszVersion, "HTTP/1.0") == 0;
  if (lpszReferrer) req->Referrer = lpszReferrer;
  for (LPCSTR* type = lplpszAcceptTypes; type && *type; ++type) {
    if (!req->Accept.empty()) req->Accept += ", ";
    req->Accept += *type;
  }
  // A request opened on a secure connect handle is secure even if dwFlags does not say so.
  req->Flags = dwFlags | (connect->Flags & INTERNET_FLAG_SECURE);
  req->UpdateSettings([&](THandleSettings& s) {
    if (dwFlags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID)
      s.SecurityFlags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (dwFlags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)
      s.SecurityFlags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  });
  req->Transfer = std::make_unique<TTransfer>(*req);
  THttpRequest* raw = req.get();
  // The lambda captures a raw pointer because the request owns the transfer that holds it; a
  // shared_ptr here would make the request own itself.
  req->Transfer->OnHeaderLine = [raw](std::string_view line) { raw->Exchange.OnHeaderLine(line); };
  HINTERNET handle = RegisterHandle(req);
  req->Notify(INTERNET_STATUS_HANDLE_CREATED, &handle, sizeof(handle));
  return handle;
}

BOOL HttpAddRequestHeadersA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  if (!lpszHeaders) return Fail(ERROR_INVALID_PARAMETER);
  // A length of (DWORD)-1 means the headers are NUL-terminated.
  const std::string_view text = dwHeadersLength == static_cast<DWORD>(-1)
                                    ? std::string_view(lpszHeaders)
                                    : std::string_view(lpszHeaders, dwHeadersLength);
  if (DWORD error = req->RequestHeaders.Edit(text, dwModifiers)) return Fail(error);
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  if (lpszHeaders && dwHeadersLength) {
    const std::string_view text = dwHeadersLength == static_cast<DWORD>(-1)
                                      ? std::string_view(lpszHeaders)
                                      : std::string_view(lpszHeaders, dwHeadersLength);
    // Headers given to the send replace existing fields of the same name and add the others.
    if (DWORD error =
            req->RequestHeaders.Edit(text, HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD))
      return Fail(error);
  }
  if (lpOptional && dwOptionalLength) {
    auto* bytes = static_cast<const char*>(lpOptional);
    req->Body.assign(bytes, bytes + dwOptionalLength);
  } else {
    // Cleared so that a send without a body does not resend the previous send's body.
    req->Body.clear();
  }
  if (DWORD error = req->Exchange.Send()) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  return THttpInfoQuery(*req, dwInfoLevel).Answer(lpBuffer, lpdwBufferLength, lpdwIndex);
}
