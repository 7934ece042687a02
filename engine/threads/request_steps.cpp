// The HTTP and FTP request steps of the worker thread: the resource-facts requests, the flags
// and extra header lines of every HTTP request, the send loop with its authentication passes
// and error handling, and the status check.
#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/utils.h"
#include "engine/threads/custom_threader.h"
#include "platform/kernel/last_error.h"
#include "platform/rtl/ascii_case.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

// Text headers longer than this many bytes, terminator included, make HttpQueryInfoA fail, and
// QueryTextHeader then reports the header as absent.
constexpr DWORD kHeaderBufferSize = 1024;
// SendRequest sends a request at most this many times before a failing status is thrown to the
// caller: the first send plus up to three resends after a 401 or 407 answer.
constexpr int kAuthenticationPasses = 4;
// RunSendRule rethrows the force-retry error on its tenth consecutive occurrence, so a request is
// fired at most ten times in a row for that code alone.
constexpr int kForceRetryLimit = 10;

// Runs a function when the scope ends, however it ends.
template <class F>
class TScopeExit {
 public:
  // The function is stored by value, and copying is deleted below, so it runs exactly once, from
  // this object's destructor.
  explicit TScopeExit(F AFunction) : FFunction(std::move(AFunction)) {}
  ~TScopeExit() { FFunction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFunction;
};

// Standard Base64 with padding: every full group of three bytes becomes four characters, and one
// or two leftover bytes become two or three characters plus padding. For example, two bytes give
// three characters and one '=', and one byte gives two characters and "==". The reserve covers
// that: for two bytes, (2 + 2) / 3 * 4 = 4.
std::string Base64Encode(const std::string& AText) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  result.reserve((AText.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < AText.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(AText[i]) << 16) |
                       (static_cast<unsigned char>(AText[i + 1]) << 8) |
                       static_cast<unsigned char>(AText[i + 2]);
    result += kAlphabet[(v >> 18) & 63];
    result += kAlphabet[(v >> 12) & 63];
    result += kAlphabet[(v >> 6) & 63];
    result += kAlphabet[v & 63];
  }
  if (i < AText.size()) {
    unsigned v = static_cast<unsigned char>(AText[i]) << 16;
    if (i + 1 < AText.size()) v |= static_cast<unsigned char>(AText[i + 1]) << 8;
    result += kAlphabet[(v >> 18) & 63];
    result += kAlphabet[(v >> 12) & 63];
    // The third character exists only when two bytes are left over; with a single leftover byte,
    // both trailing characters are '='.
    result += i + 1 < AText.size() ? kAlphabet[(v >> 6) & 63] : '=';
    result += '=';
  }
  return result;
}

// A text header of the response, when present and shorter than the buffer.
std::optional<std::string> QueryTextHeader(HINTERNET ARequest, DWORD AQuery) {
  char buffer[kHeaderBufferSize] = {};
  DWORD length = kHeaderBufferSize;
  if (!HttpQueryInfoA(ARequest, AQuery, buffer, &length, nullptr)) return std::nullopt;
  // On success the returned length counts the characters without the terminator; the min only
  // keeps the copy inside the buffer.
  return std::string(buffer, std::min(length, kHeaderBufferSize));
}

// A date header of the response as a local date-time, when present.
std::optional<TDateTime> QueryDateHeader(HINTERNET ARequest, DWORD AQuery) {
  SYSTEMTIME time{};
  DWORD length = sizeof(time);
  if (!HttpQueryInfoA(ARequest, AQuery | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length, nullptr)) {
    return std::nullopt;
  }
  FILETIME fileTime{};
  // A header that is present but whose time cannot be converted yields a zero date rather than no
  // date, so QueryDateHeader does not fall back to the Date header. The callers then skip it,
  // because they only apply positive dates.
  if (!SystemTimeToFileTime(&time, &fileTime)) return TDateTime(0);
  return FileTimeToLocalDateTime(fileTime);
}

void AddHeader(HINTERNET ARequest, const std::string& AHeader) {
  // ADD_IF_NEW leaves a header that is already on the request untouched. Because AddRequestHeaders
  // adds the user's own lines first, a user's Accept-Encoding or Proxy-Authorization line wins
  // over the generated one.
  HttpAddRequestHeadersA(ARequest, AHeader.c_str(), static_cast<DWORD>(AHeader.size()),
                         HTTP_ADDREQ_FLAG_ADD_IF_NEW);
}

}  // namespace

// A timeout always propagates at once. A force-retry code refires until ten occur in a row. Any
// other code goes to AHandleError, and a true result refires. The same code arriving twice in a
// row is thrown without asking the handler again, which stops a handler that always answers true
// from looping forever. The check only looks back one error, so a sequence A, B, A asks the
// handler about A a second time.
void RunSendRule(const std::function<void()>& AFire, const std::function<bool(int)>& AHandleError) {
  int forceRetries = 0;
  int lastHandledCode = 0;
  for (;;) {
    try {
      AFire();
      return;
    } catch (const EclTimeoutInternetError&) {
      throw;
    } catch (const EclInternetError& E) {
      if (E.ErrorCode() == static_cast<int>(ERROR_INTERNET_FORCE_RETRY)) {
        if (++forceRetries >= kForceRetryLimit) throw;
        continue;
      }
      // Another error ends the run of force retries, so the limit counts consecutive ones only.
      forceRetries = 0;
      if (E.ErrorCode() == lastHandledCode) throw;
      lastHandledCode = E.ErrorCode();
      if (!AHandleError(E.ErrorCode())) throw;
    }
  }
}

void TclCustomThreader::QueryResourceInfo(TclConnectAction* AConnect) {
  if (Terminated()) return;
  // Facts gathered by a previous call are dropped, so a call that returns early leaves no stale
  // private facts behind.
  FSelfResourceInfo.reset();
  // When facts are not wanted, only the resource name is recorded, with no request sent.
  if (FDoNotGetResourceInfo) {
    PrepareResourceInfo();
    return;
  }
  // A facts object supplied from outside is taken as already filled in, so no facts request is
  // sent.
  if (FResourceInfo) return;
  switch (FURLParser->UrlType()) {
    case utFTP:
      GetFtpResourceInfo(AConnect);
      break;
    case utHTTP:
    case utHTTPS:
      GetHttpResourceInfo(AConnect);
      break;
    default:
      break;
  }
  // The notification runs after either branch, and also for URL types that gathered nothing.
  if (!Terminated()) DoGetResourceInfo();
}

void TclCustomThreader::PrepareResourceInfo() {
  UpdateResourceInfo([](TclResourceInfo&) {});
}

void TclCustomThreader::UpdateResourceInfo(const std::function<void(TclResourceInfo&)>& AChange) {
  // Only the URL path is used as the name, without the query part that CreateRequest appends.
  const std::string& name = FURLParser->Urlpath();
  if (FResourceInfo) {
    // A given object may be shared with the job's other threads and is read on the base
    // thread: it is only ever changed there.
    Synchronize([&] {
      FResourceInfo->SetName(name);
      AChange(*FResourceInfo);
    });
    return;
  }
  // The private object is created on first use and changed directly, since only this thread can
  // reach it.
  if (!FSelfResourceInfo) FSelfResourceInfo = std::make_unique<TclResourceInfo>();
  FSelfResourceInfo->SetName(name);
  AChange(*FSelfResourceInfo);
}

DWORD TclCustomThreader::GetRequestFlags() const {
  // INTERNET_FLAG_RELOAD makes WinINet fetch from the server rather than from its cache, so every
  // range and every facts request reflects the current resource.
  DWORD flags = INTERNET_FLAG_RELOAD;
  if (FKeepConnection) flags |= INTERNET_FLAG_KEEP_CONNECTION;
  if (FURLParser->UrlType() == utHTTPS) flags |= INTERNET_FLAG_SECURE;
  return flags;
}

std::string TclCustomThreader::FtpPath() const {
  return *PercentDecode(FURLParser->Urlpath(), {.KeepEncodedNul = true});
}

TclHttpOpenRequestAction* TclCustomThreader::CreateRequest(TclConnectAction* AConnect,
                                                           const std::string& AVerb) {
  // The caller owns the returned object. The object path is the URL path followed by its extra
  // part, so query strings reach the server.
  return new TclHttpOpenRequestAction(Connection(), AConnect->Internet(), AConnect->hResource(),
                                      AVerb, FURLParser->Urlpath() + FURLParser->Extra(), "", "",
                                      nullptr, GetRequestFlags());
}

void TclCustomThreader::GetHttpResourceInfo(TclConnectAction* AConnect) {
  // The facts request is never kept: its body is not read.
  std::unique_ptr<TclHttpOpenRequestAction> request(CreateRequest(AConnect, "GET"));
  // Opening the request must come first, because the headers below are added to its handle.
  request->FireAction(AdjustTimeOut(FTimeOut));
  AddRequestHeaders(request.get());
  SendRequest(request.get());
  if (!Terminated()) {
    // The body is never read: the facts come from the headers, and from the end-of-body probe in
    // ReadResourceFeatures.
    ReadResourceHeaders(request.get());
    ReadResourceFeatures(request.get());
  }
}

void TclCustomThreader::GetFtpResourceInfo(TclConnectAction* AConnect) {
  if (FResourceInfo) return;
  const HINTERNET connectHandle = AConnect->hResource();
  const std::string path = FtpPath();
  TclFtpOpenFileAction* file =
      ReuseAction<TclFtpOpenFileAction>([&](const TclFtpOpenFileAction& A) {
        return A.hConnect() == connectHandle && A.lpszFileName() == path;
      });
  {
    // The lambda captures file by reference, so a file created just below is released too,
    // including on the early return and when an exception is thrown.
    TScopeExit release([&] { ReleaseAction(file); });
    if (!file) {
      file = new TclFtpOpenFileAction(Connection(), AConnect->Internet(), connectHandle, path,
                                      GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
      file->FireAction(AdjustTimeOut(FTimeOut));
    }
    if (Terminated()) return;
    // The size is asked of the open file's handle, which is why it is read inside the scope before
    // the file is released.
    TclFtpGetFileSizeAction size(Connection(), AConnect->Internet(), file->hResource());
    size.FireAction(AdjustTimeOut(FTimeOut));
    const std::int64_t fileSize = size.FileSize();
    UpdateResourceInfo([fileSize](TclResourceInfo& R) { R.SetSize(fileSize); });
  }
  if (Terminated()) return;
  try {
    TclFtpFindFirstFileAction find(Connection(), AConnect->Internet(), connectHandle, path,
                                   INTERNET_FLAG_RELOAD);
    // The listing is a separate request on the connection, made only after the open file has been
    // released.
    find.FireAction(AdjustTimeOut(FTimeOut));
    const FILETIME fileTime = find.lpFindFileData().ftLastWriteTime;
    const TDateTime date = FileTimeToLocalDateTime(fileTime);
    // The listed time in the server's own units is the validator: it does not move with the
    // local time zone.
    const std::string listed =
        date > 0 ? std::to_string((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) |
                                  fileTime.dwLowDateTime)
                 : std::string();
    // The validator is always written, as an empty string when the listing gave no positive date.
    // A listing that fails leaves both the date and the validator as they were.
    UpdateResourceInfo([date, &listed](TclResourceInfo& R) {
      if (date > 0) R.SetDate(date);
      R.SetLastModified(listed);
    });
  } catch (const EclInternetError&) {
    // The date is a nicety: a server that cannot list the file still serves it.
  }
}

void TclCustomThreader::AddRequestHeaders(TclHttpOpenRequestAction* ARequest) {
  const HINTERNET request = ARequest->hResource();
  // The user's header lines are joined into one block with CRLF separators and trimmed, so blank
  // leading or trailing lines add nothing. A list holding only blank lines sends nothing.
  if (FRequestHeader.Count() > 0) {
    std::string lines;
    for (int i = 0; i < FRequestHeader.Count(); ++i) {
      if (i > 0) lines += "\r\n";
      lines += FRequestHeader.Strings(i);
    }
    lines = TrimBlanks(lines);
    if (!lines.empty()) AddHeader(request, lines);
  }
  if (FAllowCompression) AddHeader(request, "Accept-Encoding: gzip, deflate");
  const std::string& user = FHttpProxySettings.UserName();
  const std::string& password = FHttpProxySettings.Password();
  // Basic proxy credentials are sent up front, in the header itself. Auto-detected proxy
  // authentication is instead answered in SendRequest after a 407.
  if (FHttpProxySettings.AuthenticationType() == atBasic && (!user.empty() || !password.empty())) {
    const std::string credentials = user.empty() ? password : user + ":" + password;
    AddHeader(request, "Proxy-Authorization: Basic " + Base64Encode(credentials));
  }
}

void TclCustomThreader::SendRequest(TclHttpOpenRequestAction* ARequest,
                                    std::function<void()> AMeanwhile) {
  const HINTERNET request = ARequest->hResource();
  // Each pass sends the same request handle again. Credentials or options set after a failing
  // status take effect on the next pass.
  for (int pass = 1;; ++pass) {
    {
      TclHttpSendRequestAction send(Connection(), ARequest->Internet(), request, "", nullptr, 0);
      // The meanwhile callback is moved out on the first pass, so resends after an authentication
      // challenge do not run it again.
      if (AMeanwhile) send.SetMeanwhile(std::exchange(AMeanwhile, nullptr));
      // The send action lives only inside this block, so it is gone before the status is read.
      RunSendRule([&] { send.FireAction(AdjustTimeOut(FTimeOut)); },
                  [&](int ACode) { return HandleRequestError(ARequest, ACode); });
    }
    try {
      CheckStatus(ARequest);
      return;
    } catch (const EclInternetError&) {
      // When the fourth pass still fails, its status error is thrown unchanged.
      if (pass >= kAuthenticationPasses) throw;
      if (FLastStatusCode == 401) {
        if (FUseInternetErrorDialog) {
          // With the dialog enabled, the user answers the challenge through InternetErrorDlg; its
          // result is ignored and the request is resent.
          HandleRequestError(ARequest, 0);
        } else {
          // Credentials go out only after the server asked for them.
          const std::string& user = FURLParser->UserName();
          const std::string& password = FURLParser->Password();
          if (!user.empty()) {
            InternetSetOptionA(request, INTERNET_OPTION_USERNAME, const_cast<char*>(user.c_str()),
                               static_cast<DWORD>(user.size()));
          }
          if (!password.empty()) {
            InternetSetOptionA(request, INTERNET_OPTION_PASSWORD,
                               const_cast<char*>(password.c_str()),
                               static_cast<DWORD>(password.size()));
          }
        }
      } else if (FLastStatusCode == 407) {
        if (FUseInternetErrorDialog) {
          HandleRequestError(ARequest, 0);
        } else if (FHttpProxySettings.AuthenticationType() == atAutoDetect) {
          const std::string& user = FHttpProxySettings.UserName();
          const std::string& password = FHttpProxySettings.Password();
          if (!user.empty()) {
            InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME,
                               const_cast<char*>(user.c_str()), static_cast<DWORD>(user.size()));
          }
          if (!password.empty()) {
            InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD,
                               const_cast<char*>(password.c_str()),
                               static_cast<DWORD>(password.size()));
          }
        } else {
          // A 407 under Basic or any other proxy setting is final, because the credentials already
          // went out in the header.
          throw;
        }
      } else {
        throw;
      }
    }
    // Termination after a challenge has been handled ends the send without resending and without
    // an error.
    if (Terminated()) return;
  }
}

bool TclCustomThreader::HandleRequestError(TclHttpOpenRequestAction* ARequest, int AErrorCode) {
  const HINTERNET request = ARequest->hResource();
  if (FUseInternetErrorDialog) {
    // The dialog's own choice decides, for every error code: anything but a cancel refires the
    // send through RunSendRule.
    return InternetErrorDlg(nullptr, request, static_cast<DWORD>(AErrorCode),
                            FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                            nullptr) != ERROR_CANCELLED;
  }
  switch (AErrorCode) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA: {
      // On a plain HTTP request a certificate error changes nothing here yet asks for a resend,
      // and RunSendRule's same-code rule stops a repeat.
      if (FURLParser->UrlType() != utHTTPS) return true;
      DWORD flags = 0;
      DWORD length = sizeof(flags);
      // The current security flags are read first, so the chosen ignore flags are added to them
      // rather than replacing them.
      if (!InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length)) {
        throw EclInternetError::CreateByLastError();
      }
      static constexpr DWORD kSecurityFlags[] = {
          SECURITY_FLAG_IGNORE_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID,
          SECURITY_FLAG_IGNORE_UNKNOWN_CA, SECURITY_FLAG_IGNORE_REVOCATION,
          SECURITY_FLAG_IGNORE_WRONG_USAGE};
      // kSecurityFlags is indexed by the verify-flag value itself. The table's order must follow
      // that enumeration, from cfIgnoreCommonNameInvalid to cfIgnoreWrongUsage.
      for (int flag = cfIgnoreCommonNameInvalid; flag <= cfIgnoreWrongUsage; ++flag) {
        if (FCertificateFlags & CertificateFlag(static_cast<TclCertificateVerifyFlag>(flag))) {
          flags |= kSecurityFlags[flag];
        }
      }
      if (!InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
        throw EclInternetError::CreateByLastError();
      }
      return true;
    }
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: {
      // Both are reset before the callback runs, so a handler that sets nothing leaves the error
      // unanswered and the request is only resent.
      FCertificate = nullptr;
      FCertificateHandled = false;
      TclCertificateList extraCerts;
      if (FOnGetCertificate) {
        // The callback runs on the base thread, where it may choose a certificate and set the
        // handled flag.
        Synchronize(
            [&] { FOnGetCertificate(this, FCertificate, extraCerts, FCertificateHandled); });
      }
      if (FCertificateHandled) {
        const void* context = FCertificate ? FCertificate->Context() : nullptr;
        // A handled request with no certificate chosen passes a null context with size zero.
        if (!InternetSetOptionA(request, INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                                const_cast<void*>(context),
                                context ? FCertificate->ContextSize() : 0)) {
          throw EclInternetError::CreateByLastError();
        }
      }
      return true;
    }
    default:
      return false;
  }
}

void TclCustomThreader::CheckStatus(TclHttpOpenRequestAction* ARequest) {
  const HINTERNET request = ARequest->hResource();
  FLastStatusCode = 0;
  FResponseHeader.Clear();
  DWORD length = 0;
  // This first call, with no buffer, only learns the needed length. It fails for lack of space and
  // fills in length.
  HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr);
  if (length > 0) {
    std::string headers(length, '\0');
    if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers.data(), &length, nullptr)) {
      // The second call returns the length without the terminator, so the string is cut to the
      // header text itself.
      headers.resize(std::min<std::size_t>(length, headers.size()));
      FResponseHeader.SetText(headers);
    }
  }

  DWORD status = 0;
  length = sizeof(status);
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                      nullptr)) {
    // A missing status code is recorded through AssignError and not thrown. FLastStatusCode stays
    // 0, and SendRequest treats the send as succeeded.
    AssignError("", "Status Code", 0);
    return;
  }
  FLastStatusCode = static_cast<int>(status);
  UpdateResourceInfo([status](TclResourceInfo& R) { R.SetStatusCode(static_cast<int>(status)); });
  // The status itself becomes the error code: for example, a 404 throws with code 404, which
  // SendRequest reads back through FLastStatusCode.
  if (status >= 400) {
    throw EclInternetError(
        FormatText("HTTP resource access error occured, code = %d", static_cast<int>(status)),
        static_cast<int>(status));
  }
}

void TclCustomThreader::ReadResourceHeaders(TclHttpOpenRequestAction* ARequest) {
  const HINTERNET request = ARequest->hResource();
  // The facts are gathered first and then applied in one change, in the order the rules set
  // them, so a shared facts object is touched once.
  std::optional<std::int64_t> size;
  std::optional<TDateTime> date;
  std::optional<std::string> contentType;
  // ETag and Last-Modified are always applied, as empty strings when absent, so they replace
  // whatever validators a facts object held before.
  const std::string etag = TrimBlanks(QueryTextHeader(request, HTTP_QUERY_ETAG).value_or(""));
  const std::string lastModified =
      TrimBlanks(QueryTextHeader(request, HTTP_QUERY_LAST_MODIFIED).value_or(""));
  bool clearSize = false;
  auto apply = [&] {
    UpdateResourceInfo([&](TclResourceInfo& R) {
      if (size) R.SetSize(*size);
      if (date && *date > 0) R.SetDate(*date);
      if (contentType) R.SetContentType(*contentType);
      // clearSize is applied after the content length, so it wins. The size then reads 0 even when
      // the server sent a length.
      if (clearSize) R.SetSize(0);
      R.SetETag(etag);
      R.SetLastModified(lastModified);
    });
  };

  // Content lengths keep their full 64-bit value.
  std::uint64_t contentLength = 0;
  DWORD length = sizeof(contentLength);
  if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &contentLength,
                     &length, nullptr)) {
    size = static_cast<std::int64_t>(contentLength);
  }
  // Termination applies the facts gathered so far: here the size and the validators.
  if (Terminated()) return apply();

  date = QueryDateHeader(request, HTTP_QUERY_LAST_MODIFIED);
  if (!date) date = QueryDateHeader(request, HTTP_QUERY_DATE);
  // Only when neither header carries a date does Accept-Ranges decide: anything but "bytes", or no
  // such header, drops the size.
  if (!date) {
    const std::optional<std::string> ranges = QueryTextHeader(request, HTTP_QUERY_ACCEPT_RANGES);
    if (!ranges || LowerAscii(TrimBlanks(*ranges)) != "bytes") clearSize = true;
  }
  if (Terminated()) return apply();

  contentType = QueryTextHeader(request, HTTP_QUERY_CONTENT_TYPE);
  // A response without a content type also loses its size.
  if (!contentType) clearSize = true;
  apply();
}

void TclCustomThreader::ReadResourceFeatures(TclHttpOpenRequestAction* ARequest) {
  const HINTERNET request = ARequest->hResource();
  std::optional<std::string> disposition;
  std::optional<bool> compressed;
  std::int64_t endPosition = 0;
  auto apply = [&] {
    UpdateResourceInfo([&](TclResourceInfo& R) {
      if (disposition) R.SetContentDisposition(*disposition);
      if (compressed) R.SetCompressed(*compressed);
      // Random access is established only here: the layer finds the end of the resource only
      // when its length is known and the server accepts ranges.
      if (endPosition > 0) {
        // A known size plus a found end marks random access. With no size yet, the end becomes the
        // size, and random access stays unset.
        if (R.Size() != 0) {
          R.SetAllowsRandomAccess(true);
        } else {
          R.SetSize(endPosition);
        }
      }
    });
  };

  disposition = QueryTextHeader(request, HTTP_QUERY_CONTENT_DISPOSITION);
  if (Terminated()) return apply();

  if (const std::optional<std::string> encoding =
          QueryTextHeader(request, HTTP_QUERY_CONTENT_ENCODING)) {
    // Any encoding that names gzip counts as compressed; deflate and the other encodings count as
    // not compressed. Without the header, the flag is left as it was.
    compressed = LowerAscii(*encoding).find("gzip") != std::string::npos;
  }
  LONG high = 0;
  // The last error is cleared first because INVALID_SET_FILE_POINTER is also a valid low part of a
  // large position, and only the last error tells the two apart.
  SetLastError(ERROR_SUCCESS);
  const DWORD low = InternetSetFilePointer(request, 0, &high, FILE_END, 0);
  if (low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS) {
    // The position is rebuilt from its two halves: for example, high 1 and low 0 give 4294967296
    // bytes. An end at 0 counts as not found, because apply only uses positive values.
    endPosition = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
    // The probe moved the read position to the end; a download reads this same response
    // afterwards, so its body must start at the first byte again.
    LONG zeroHigh = 0;
    InternetSetFilePointer(request, 0, &zeroHigh, FILE_BEGIN, 0);
  }
  apply();
}
