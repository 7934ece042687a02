#include "engine/threads/custom_threader.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "engine/foundation/internet_error.h"
#include "engine/threads/range_answer.h"
#include "platform/kernel/last_error.h"
#include "platform/messages/message_queue.h"
#include "platform/rtl/text_trim.h"

const char* const DefaultInternetAgent = "Mozilla/4.0 (compatible; Tamberly Internet Suite)";

namespace {

DWORD WaitTime(int AMilliseconds) {
  return AMilliseconds < 0 ? INFINITE : static_cast<DWORD>(AMilliseconds);
}

// Replaces every occurrence of a secret. Very short secrets are left alone: replacing every
// "a" of a text would only garble it.
void HideSecret(std::string& AText, const std::string& AWhat) {
  static const std::string AWith = "***";
  if (AWhat.size() < 4) return;
  for (std::size_t at = AText.find(AWhat); at != std::string::npos;
       at = AText.find(AWhat, at + AWith.size())) {
    AText.replace(at, AWhat.size(), AWith);
  }
}

}  // namespace

TclCustomThreader::TclCustomThreader(const std::string& AURL, TStream* ADataStream)
    : TThread(true),
      FURL(AURL),
      FDataStream(ADataStream),
      // The own connection is made here, on the base thread, so that its synchroniser binds to
      // the thread that serves events; made on the worker it would bind to a thread that never
      // serves its queue.
      FSelfConnection(std::make_unique<TclInternetConnection>()),
      FURLParser(std::make_unique<TclUrlParser>()),
      FInternetAgent(DefaultInternetAgent),
      FSynchronizer(std::make_unique<TclThreadSynchronizer>()) {
  FURLParser->SetOnUrlParsing([this](TclUrlParser*, URL_COMPONENTS& AComponents) {
    if (!FOnUrlParsing) return;
    FUrlComponents = AComponents;
    Synchronize([this] { FOnUrlParsing(this, FUrlComponents); });
    AComponents = FUrlComponents;
  });
}

TclCustomThreader::~TclCustomThreader() {
  // The body uses this class's members: it must have ended before they go.
  if (Started() && !Finished() && ThreadID() != GetCurrentThreadId()) {
    Stop();
    Wait();
  }
}

void TclCustomThreader::SetBatchSize(int Value) {
  if (Value > 0) FBatchSize = Value;
}

TclInternetConnection* TclCustomThreader::Connection() {
  if (FConnection) return FConnection;
  if (!FSelfConnection) FSelfConnection = std::make_unique<TclInternetConnection>();
  return FSelfConnection.get();
}

void TclCustomThreader::SetConnection(TclInternetConnection* Value) {
  FConnection = Value;
  FSelfConnection.reset();
}

TclResourceInfo* TclCustomThreader::ResourceInfo() const {
  return FResourceInfo ? FResourceInfo : FSelfResourceInfo.get();
}

void TclCustomThreader::SetResourceInfo(TclResourceInfo* Value) {
  if (Value == ResourceInfo()) return;
  FSelfResourceInfo.reset();
  FResourceInfo = Value;
}

void TclCustomThreader::Perform() {
  if (GetCurrentThreadId() == FSynchronizer->SyncBaseThreadID() && !Terminated()) {
    SetStatus(psProcess);
    try {
      ParseUrl();
    } catch (const std::exception&) {
      // The worker parses again and reports the failure as the run's own.
    }
  }
  Start();
}

void TclCustomThreader::Stop() {
  Terminate();
  FSleepEvent.Set();
  CancelConnection();
}

void TclCustomThreader::CancelConnection() {
  // No connection is created here: Stop may run on any thread.
  if (TclInternetConnection* connection = FConnection ? FConnection : FSelfConnection.get()) {
    connection->Terminate();
  }
}

void TclCustomThreader::Wait() {
  if (!Started()) return;
  const std::shared_ptr<TEvent> handle = Handle();
  if (GetCurrentThreadId() == FSynchronizer->SyncBaseThreadID()) {
    while (WaitServingMessages({handle.get()}, INFINITE) != WAIT_OBJECT_0) {
    }
  } else {
    WaitForSingleObject(*handle, INFINITE);
  }
}

void TclCustomThreader::DoTerminate() {
  // A thread stopped before it began never ran Execute, so it has reported no end yet:
  // without this its owner would never learn that its part was stopped.
  if (!FExecuteBegan && Terminated()) SetEndStatus(psTerminated);
  const bool reportStatus = std::exchange(FEndStatusPending, false) && FOnStatusChanged;
  if (!OnTerminate() && !reportStatus) return;
  // The last status and the end go in one call: the worker waits for the base thread once.
  try {
    Synchronize([this, reportStatus] {
      if (reportStatus) {
        try {
          FOnStatusChanged(this, FStatus);
        } catch (...) {
          // The end is reported all the same.
        }
      }
      if (OnTerminate()) OnTerminate()(this);
    });
  } catch (...) {
    // The run is over; a failing handler has nobody left to tell.
  }
}

void TclCustomThreader::Execute() {
  FExecuteBegan = true;
  FResponseHeader.Clear();
  int attempts = FTryCount;
  FTempErrorCode = 0;
  try {
    SetStatus(psProcess);
    if (FStartDelay > 0 && !Terminated()) {
      WaitForSingleObject(FSleepEvent, static_cast<DWORD>(FStartDelay));
    }
    ParseUrl();
    CheckScheme();
    for (;;) {
      try {
        ProcessResource();
        break;
      } catch (const EclInternetError& E) {
        FTempErrorCode = E.ErrorCode();
        NoteRetryAfter(E);
        if (!Terminated() && YieldAfter(E)) {
          FYielded = true;
          throw;
        }
        if (--attempts < 1 || IsMissingAnswer(E)) throw;
        DWORD wait = WaitTime(AdjustTimeOut(FReconnectAfter));
        if (FRetryAfter > 0 && wait != INFINITE) {
          wait = std::max(wait, static_cast<DWORD>(FRetryAfter));
        }
        WaitForSingleObject(FSleepEvent, wait);
      }
    }
    if (Terminated()) {
      SetEndStatus(psTerminated);
    } else if (!FLastError.empty()) {
      SetEndStatus(psErrors);
    } else {
      SetEndStatus(psSuccess);
    }
  } catch (const EclInternetError& E) {
    if (Terminated() && !FYielded) {
      // A call that Stop broke off fails with the layer's error: the run was stopped, it did
      // not fail (where the Stop lands, a call returns quietly or fails).
      SetEndStatus(psTerminated);
      return;
    }
    if (FYielded) {
      FLastError = E.Message();
      FLastErrorCode = E.ErrorCode();
    } else {
      AssignError(E.Message(), "", E.ErrorCode());
    }
    SetEndStatus(psFailed);
  } catch (const std::exception& E) {
    AssignError(E.what(), "", 0);
    SetEndStatus(psFailed);
  }
}

bool TclCustomThreader::IsMissingAnswer(const EclInternetError& E) const {
  // The error carries the status only when CheckStatus raised it for the last response.
  return !FRetryMissingFiles && E.ErrorCode() == FLastStatusCode &&
         IsMissingResourceStatus(FLastStatusCode);
}

void TclCustomThreader::NoteRetryAfter(const EclInternetError& E) {
  FRetryAfter = -1;
  if (!FHonorRetryAfter || !IsBusyServerStatus(E.ErrorCode())) return;
  const std::int64_t asked =
      RetryAfterMs(HeaderValue(FResponseHeader, "retry-after:"), time(nullptr));
  if (asked >= 0) FRetryAfter = static_cast<int>(std::min<std::int64_t>(asked, MaxRetryAfter));
}

void TclCustomThreader::ParseUrl() {
  if (!FURLParser->AbsoluteUri().empty()) return;
  const std::string url = FURLParser->Parse(FURL);
  if (url.empty()) throw EclInternetError::CreateByLastError();
  FURL = url;
}

void TclCustomThreader::CheckScheme() const {
  const TclUrlType urlType = FURLParser->UrlType();
  if (urlType == utHTTP || urlType == utHTTPS || urlType == utFTP) return;
  const std::size_t colon = FURL.find(':');
  const std::string scheme = colon == std::string::npos ? FURL : FURL.substr(0, colon);
  throw EclInternetError(
      FormatText("The scheme \"%s\" cannot be fetched (only http, https and ftp can)",
                 scheme.c_str()),
      static_cast<int>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
}

void TclCustomThreader::AssignError(const std::string& AError, const std::string& ADetail,
                                    int AErrorCode) {
  if (Terminated()) return;
  FLastError = AError;
  FLastErrorCode = AErrorCode;
  if (AError.empty()) {
    FLastErrorCode = static_cast<int>(GetLastError());
    FLastError = GetInternetErrorText(FLastErrorCode);
  }
  if (!ADetail.empty()) FLastError += ": " + ADetail;
  // Passwords never reach an error text, whoever wrote the text.
  HideSecret(FLastError, FURLParser->Password());
  HideSecret(FLastError, FHttpProxySettings.Password());
  HideSecret(FLastError, FFtpProxySettings.Password());
  if (FOnError) Synchronize([this] { FOnError(this, FLastError, FLastErrorCode); });
}

void TclCustomThreader::SetStatus(TclProcessStatus AStatus) {
  if (FStatus == AStatus) return;
  FStatus = AStatus;
  FEndStatusPending = false;
  if (FOnStatusChanged) Synchronize([this, AStatus] { FOnStatusChanged(this, AStatus); });
}

void TclCustomThreader::SetEndStatus(TclProcessStatus AStatus) {
  if (FStatus == AStatus) return;
  FStatus = AStatus;
  FEndStatusPending = true;
}

void TclCustomThreader::ProcessResource() {
  TclInternetOpenAction* open = nullptr;
  TclConnectAction* connect = nullptr;
  try {
    const TclUrlType urlType = FURLParser->UrlType();
    const std::string proxy = GetProxyTextForUrl(urlType, FHttpProxySettings, FFtpProxySettings);
    const DWORD accessType =
        proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY;
    const std::string proxyText = TrimBlanks(proxy);
    const std::string bypassText = TrimBlanks(FProxyBypass);
    open = ReuseAction<TclInternetOpenAction>([&](const TclInternetOpenAction& A) {
      return A.lpszAgent() == FInternetAgent && A.dwAccessType() == accessType &&
             A.lpszProxy() == proxyText && A.lpszProxyBypass() == bypassText;
    });
    if (!open) {
      open = new TclInternetOpenAction(Connection(), FInternetAgent, accessType, proxy,
                                       FProxyBypass, 0);
      open->FireAction(clNoTimeOut);
    }
    if (!Terminated()) {
      const bool isFtp = urlType == utFTP;
      const std::string user = isFtp ? FURLParser->UserName() : std::string();
      const std::string password = isFtp ? FURLParser->Password() : std::string();
      const INTERNET_PORT port = static_cast<INTERNET_PORT>(FURLParser->Port());
      const DWORD service = isFtp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP;
      const DWORD flags = isFtp && FPassiveFTPMode ? INTERNET_FLAG_PASSIVE : 0;
      const HINTERNET root = open->hResource();
      connect = ReuseAction<TclConnectAction>([&](const TclConnectAction& A) {
        return A.Internet() == root && A.lpszServerName() == FURLParser->Host() &&
               A.nServerPort() == port && A.lpszUsername() == user &&
               A.lpszPassword() == password && A.dwService() == service && A.dwFlags() == flags;
      });
      if (!connect) {
        connect = new TclConnectAction(Connection(), root, FURLParser->Host(), port, user, password,
                                       service, flags);
        connect->FireAction(AdjustTimeOut(FTimeOut));
      }
      if (!Terminated()) {
        switch (urlType) {
          case utFTP:
            ProcessFtp(connect);
            break;
          case utHTTP:
          case utHTTPS:
            ProcessHttp(connect);
            break;
          default:
            break;
        }
      }
    }
  } catch (...) {
    ReleaseAction(connect);
    ReleaseAction(open);
    throw;
  }
  ReleaseAction(connect);
  ReleaseAction(open);
}

void TclCustomThreader::ProcessHttp(TclConnectAction* AConnect) {
  QueryResourceInfo(AConnect);
}

void TclCustomThreader::ProcessFtp(TclConnectAction* AConnect) {
  QueryResourceInfo(AConnect);
}

void TclCustomThreader::DoGetResourceInfo() {
  if (FOnGetResourceInfo) Synchronize([this] { FOnGetResourceInfo(this, ResourceInfo()); });
}
