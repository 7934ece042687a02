// The engine's worker thread: one object performs one transfer against one URL. It parses
// the URL, opens a root handle and a server connection through a TclInternetConnection
// (every blocking call is a connection action with a time-out that Stop can cancel), asks the
// server for the resource facts and hands over to a step for the URL's scheme, which
// subclasses override (the range download and the remote delete). A failed attempt is run
// again after a pause, from the opening step on, up to TryCount attempts.
//
// Threads: the object is created on the thread that is to receive its events (its base
// thread); every event runs there through the thread's synchroniser while the worker waits,
// so handlers may read and change the thread's fields and shared job state without locks.
// Settings are set before Perform and not changed while the thread runs. Stop and Wait may be
// called from any thread.
//
// Ownership: FreeOnTerminate threads delete themselves after OnTerminate; otherwise the owner
// calls Wait and then deletes the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/process_status.h"
#include "engine/foundation/proxy_settings.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/threads/thread_synchronizer.h"
#include "engine/wininet/internet_actions.h"
#include "engine/wininet/internet_connection.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/thread.h"

class EclInternetError;
class TclCustomThreader;

// Certificate errors an HTTPS request may be told to ignore.
enum TclCertificateVerifyFlag {
  cfIgnoreCommonNameInvalid,
  cfIgnoreDateInvalid,
  cfIgnoreUnknownAuthority,
  cfIgnoreRevocation,
  cfIgnoreWrongUsage
};
// A set of TclCertificateVerifyFlag: bit n stands for the flag of ordinal n.
using TclCertificateVerifyFlags = std::uint8_t;
constexpr TclCertificateVerifyFlags CertificateFlag(TclCertificateVerifyFlag AFlag) {
  return static_cast<TclCertificateVerifyFlags>(1u << AFlag);
}

// A client certificate handed over by OnGetCertificate. The internet layer needs only its
// certificate context record (ContextSize bytes at Context), which the object keeps alive for
// as long as it lives.
class TclCertificate {
 public:
  virtual ~TclCertificate() = default;
  virtual const void* Context() const = 0;
  virtual DWORD ContextSize() const = 0;
};
using TclCertificateList = std::vector<TclCertificate*>;

using TclOnStatusChanged = std::function<void(TclCustomThreader* Sender, TclProcessStatus Status)>;
using TclOnError =
    std::function<void(TclCustomThreader* Sender, const std::string& Error, int ErrorCode)>;
using TclOnGetResourceInfo =
    std::function<void(TclCustomThreader* Sender, TclResourceInfo* ResourceInfo)>;
// CurrentData holds CurrentDataSize bytes followed by a zero byte; valid only during the
// handler.
using TclOnDataItemProceed =
    std::function<void(TclCustomThreader* Sender, TclResourceInfo* ResourceInfo,
                       std::int64_t BytesProceed, const char* CurrentData, int CurrentDataSize)>;
using TclOnThreaderUrlParsing =
    std::function<void(TclCustomThreader* Sender, URL_COMPONENTS& URLComponents)>;
// ACertificate: the certificate to present (the handler keeps ownership; it must outlive the
// request), or none. AExtraCerts: a list the handler may look at, empty here.
using TclGetCertificateEvent =
    std::function<void(TclCustomThreader* Sender, TclCertificate*& ACertificate,
                       TclCertificateList& AExtraCerts, bool& Handled)>;

// The send rule of every HTTP request: fires the send until it succeeds. A time-out, or any
// exception that is no EclInternetError, is raised at once. The force-retry error is resent up
// to nine times in a row and raised the tenth. Any other error is handed to AHandleError once
// (the same error twice in a row is raised): it answers whether to send again.
void RunSendRule(const std::function<void()>& AFire, const std::function<bool(int)>& AHandleError);

constexpr int DefaultThreaderTimeOut = 5000;
constexpr int DefaultThreaderTryCount = 5;
constexpr int DefaultThreaderBatchSize = 8192;
constexpr int DefaultThreaderReconnectAfter = 5000;
extern const char* const DefaultInternetAgent;

class TclCustomThreader : public TThread {
 public:
  // Created suspended, on the thread that is to receive the events. ADataStream is not owned.
  TclCustomThreader(const std::string& AURL, TStream* ADataStream);
  ~TclCustomThreader() override;

  // Starts the thread. Called on the base thread, it reports the run's first status and
  // splits the URL (with OnUrlParsing) here, where those events run anyway: the worker then
  // sends its first request without waiting for the base thread.
  virtual void Perform();
  // Asks the thread to stop: sets Terminated, cuts a reconnect pause short and cancels the
  // running action. Returns at once; any thread may call it.
  void Stop();
  // Blocks until the thread has ended. On the base thread it keeps running the thread's
  // synchronised events meanwhile. Not for FreeOnTerminate threads (use Handle()).
  void Wait();

  const std::string& URL() const { return FURL; }
  TStream* DataStream() const { return FDataStream; }
  const std::string& LastError() const { return FLastError; }
  int LastErrorCode() const { return FLastErrorCode; }
  TclProcessStatus Status() const { return FStatus; }
  // True when the run ended psFailed by giving up its remaining attempts (see YieldAfter);
  // such an end raises no OnError.
  bool Yielded() const { return FYielded; }

  // Milliseconds for each internet action; -1 waits without limit.
  int TimeOut() const { return FTimeOut; }
  void SetTimeOut(int Value) { FTimeOut = Value; }
  // Attempts of the whole transfer; 1 or less gives exactly one.
  int TryCount() const { return FTryCount; }
  void SetTryCount(int Value) { FTryCount = Value; }
  // Bytes per read; values below 1 are ignored.
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int Value);
  // Milliseconds between attempts; -1 waits until Stop.
  int ReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int Value) { FReconnectAfter = Value; }
  // When set, an attempt answered 503 or 429 with Retry-After waits as long as the server asks
  // before the next attempt (at least ReconnectAfter, at most MaxRetryAfter).
  bool HonorRetryAfter() const { return FHonorRetryAfter; }
  void SetHonorRetryAfter(bool Value) { FHonorRetryAfter = Value; }
  static constexpr int MaxRetryAfter = 60000;
  // Milliseconds the server asked to wait with its last 503 or 429 (at most MaxRetryAfter);
  // -1 when it did not ask or HonorRetryAfter is off.
  int RetryAfter() const { return FRetryAfter; }
  // When cleared, an attempt answered 404 or 410 ends the run at once, psFailed with the
  // server's answer as its error, instead of spending the remaining attempts.
  bool RetryMissingFiles() const { return FRetryMissingFiles; }
  void SetRetryMissingFiles(bool Value) { FRetryMissingFiles = Value; }
  // Milliseconds the run waits before its first attempt (a Stop cuts the wait short).
  void SetStartDelay(int Value) { FStartDelay = Value; }

  // The connection given by the creator, else the thread's own one.
  TclInternetConnection* Connection();
  // Stores a given connection (not owned) and frees the own one.
  void SetConnection(TclInternetConnection* Value);

  // The parsed URL. Setting copies the given parser's parts; a parser with an AbsoluteUri
  // makes the thread skip its own parse.
  TclUrlParser* URLParser() const { return FURLParser.get(); }
  void SetURLParser(const TclUrlParser* Value) { FURLParser->Assign(Value); }

  // The given resource facts, else the thread's own (none until the first fact is recorded).
  // A given object may be shared by several threads: the thread changes it only on the base
  // thread, so the base thread may read it at any time.
  TclResourceInfo* ResourceInfo() const;
  void SetResourceInfo(TclResourceInfo* Value);

  TclCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TclCertificateVerifyFlags Value) { FCertificateFlags = Value; }
  bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }
  const std::string& ProxyBypass() const { return FProxyBypass; }
  void SetProxyBypass(const std::string& Value) { FProxyBypass = Value; }
  const std::string& InternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
  // Guards the shared data stream while a block is written; not owned.
  TCriticalSection* DataAccessor() const { return FDataAccessor; }
  void SetDataAccessor(TCriticalSection* Value) { FDataAccessor = Value; }
  // Length of the range to transfer; -1: the whole resource, length not known.
  std::int64_t BytesToProceed() const { return FBytesToProceed; }
  void SetBytesToProceed(std::int64_t Value) { FBytesToProceed = Value; }
  // Position in the resource (and the stream) of the next byte to fetch.
  std::int64_t ResourcePos() const { return FResourcePos; }
  void SetResourcePos(std::int64_t Value) { FResourcePos = Value; }
  // Keeps the open, connect and request actions alive in the connection for the next run.
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  bool PassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  // Extra request header lines; setting copies the lines.
  TStringList& RequestHeader() { return FRequestHeader; }
  void SetRequestHeader(const TStrings& Value) { FRequestHeader.Assign(&Value); }
  bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
  TclFtpProxySettings& FtpProxySettings() { return FFtpProxySettings; }
  void SetFtpProxySettings(const TclFtpProxySettings& Value) { FFtpProxySettings.Assign(&Value); }
  TclHttpProxySettings& HttpProxySettings() { return FHttpProxySettings; }
  void SetHttpProxySettings(const TclHttpProxySettings& Value) {
    FHttpProxySettings.Assign(&Value);
  }
  // Raw header lines of the last HTTP response.
  const TStringList& ResponseHeader() const { return FResponseHeader; }

  const TclOnStatusChanged& OnStatusChanged() const { return FOnStatusChanged; }
  void SetOnStatusChanged(TclOnStatusChanged Value) { FOnStatusChanged = std::move(Value); }
  const TclOnError& OnError() const { return FOnError; }
  void SetOnError(TclOnError Value) { FOnError = std::move(Value); }
  const TclOnGetResourceInfo& OnGetResourceInfo() const { return FOnGetResourceInfo; }
  void SetOnGetResourceInfo(TclOnGetResourceInfo Value) { FOnGetResourceInfo = std::move(Value); }
  const TclOnThreaderUrlParsing& OnUrlParsing() const { return FOnUrlParsing; }
  void SetOnUrlParsing(TclOnThreaderUrlParsing Value) { FOnUrlParsing = std::move(Value); }
  const TclOnDataItemProceed& OnDataItemProceed() const { return FOnDataItemProceed; }
  void SetOnDataItemProceed(TclOnDataItemProceed Value) { FOnDataItemProceed = std::move(Value); }
  const TclGetCertificateEvent& OnGetCertificate() const { return FOnGetCertificate; }
  void SetOnGetCertificate(TclGetCertificateEvent Value) { FOnGetCertificate = std::move(Value); }

 protected:
  // Raises OnTerminate on the base thread.
  void DoTerminate() override;
  // The thread body: attempts of ProcessResource and the final status.
  void Execute() override;
  virtual void GetHttpResourceInfo(TclConnectAction* AConnect);
  virtual void GetFtpResourceInfo(TclConnectAction* AConnect);
  // Scheme steps; here they only ask for the resource facts.
  virtual void ProcessHttp(TclConnectAction* AConnect);
  virtual void ProcessFtp(TclConnectAction* AConnect);
  // Open, connect and dispatch to the scheme step.
  virtual void ProcessResource();
  // Cancels the running action of the connection.
  virtual void CancelConnection();
  // Applied to every time-out and pause.
  virtual int AdjustTimeOut(int AValue) { return AValue; }
  // Asked after each failed attempt, on the worker thread: true ends the run at once, psFailed,
  // without the remaining attempts and without OnError (the failure is kept in LastError).
  virtual bool YieldAfter(const EclInternetError&) { return false; }

  // Records an error (unless Terminated) and raises OnError. An empty text takes the calling
  // thread's last error and its text; a detail is appended after ": ".
  void AssignError(const std::string& AError, const std::string& ADetail, int AErrorCode);
  void SetStatus(TclProcessStatus AStatus);
  // The run's last status: reported together with OnTerminate, in one call on the base thread.
  void SetEndStatus(TclProcessStatus AStatus);
  // Fails the run (no retry) for a URL of a scheme the internet layer cannot fetch.
  void CheckScheme() const;
  void ParseUrl();
  // Keeps in FRetryAfter how long the server asked to wait after E (see RetryAfter).
  void NoteRetryAfter(const EclInternetError& E);
  // True when E is the server's 404 or 410 and RetryMissingFiles is off.
  bool IsMissingAnswer(const EclInternetError& E) const;
  // Frees the action unless KeepConnection keeps it alive inside the connection.
  template <class T>
  void ReleaseAction(T*& AAction) {
    if (!FKeepConnection) delete AAction;
    AAction = nullptr;
  }
  // The first kept action of class T that AMatches accepts and that still holds its handle
  // under a live root handle, or none. Kept actions whose handles died with an aborted root
  // handle are freed on the way, so they are opened anew.
  template <class T, class TMatch>
  T* ReuseAction(TMatch AMatches);

  // Request steps (HTTP and FTP).
  void QueryResourceInfo(TclConnectAction* AConnect);
  // Creates the own resource facts when none are given and there are none yet.
  void PrepareResourceInfo();
  // Applies a change to the effective resource facts after setting their Name; a given object
  // is changed on the base thread, the own one here.
  void UpdateResourceInfo(const std::function<void(TclResourceInfo&)>& AChange);
  DWORD GetRequestFlags() const;
  // The URL's path as the FTP server names the file: escapes decoded ("%20" is a blank).
  std::string FtpPath() const;
  TclHttpOpenRequestAction* CreateRequest(TclConnectAction* AConnect, const std::string& AVerb);
  void AddRequestHeaders(TclHttpOpenRequestAction* ARequest);
  // Sends the request (again after a 401 or 407 with the credentials) and checks the answer's
  // status. AMeanwhile, when given, runs on this thread while the first send is under way
  // (TclInternetAction::SetMeanwhile).
  void SendRequest(TclHttpOpenRequestAction* ARequest, std::function<void()> AMeanwhile = nullptr);
  bool HandleRequestError(TclHttpOpenRequestAction* ARequest, int AErrorCode);
  void CheckStatus(TclHttpOpenRequestAction* ARequest);
  void ReadResourceHeaders(TclHttpOpenRequestAction* ARequest);
  void ReadResourceFeatures(TclHttpOpenRequestAction* ARequest);
  // The status of the last response CheckStatus read (0 when none).
  int LastStatusCode() const { return FLastStatusCode; }

  void DoGetResourceInfo();
  void Synchronize(const std::function<void()>& AMethod) { FSynchronizer->Synchronize(AMethod); }

  std::string FURL;
  TStream* FDataStream;
  std::string FLastError;
  int FLastErrorCode = 0;
  int FTimeOut = DefaultThreaderTimeOut;
  int FTryCount = DefaultThreaderTryCount;
  int FBatchSize = DefaultThreaderBatchSize;
  std::unique_ptr<TclInternetConnection> FSelfConnection;
  TclInternetConnection* FConnection = nullptr;
  TclProcessStatus FStatus = psUnknown;
  bool FExecuteBegan = false;
  bool FEndStatusPending = false;
  std::unique_ptr<TclUrlParser> FURLParser;
  TclOnStatusChanged FOnStatusChanged;
  TclOnError FOnError;
  TclOnGetResourceInfo FOnGetResourceInfo;
  TclOnThreaderUrlParsing FOnUrlParsing;
  TclOnDataItemProceed FOnDataItemProceed;
  URL_COMPONENTS FUrlComponents{};
  TclCertificateVerifyFlags FCertificateFlags = 0;
  bool FUseInternetErrorDialog = false;
  TclGetCertificateEvent FOnGetCertificate;
  TclCertificate* FCertificate = nullptr;
  bool FCertificateHandled = false;
  std::string FProxyBypass;
  std::string FInternetAgent;
  std::unique_ptr<TclResourceInfo> FSelfResourceInfo;
  TCriticalSection* FDataAccessor = nullptr;
  std::int64_t FBytesToProceed = -1;
  std::int64_t FResourcePos = 0;
  bool FKeepConnection = false;
  bool FPassiveFTPMode = false;
  int FReconnectAfter = DefaultThreaderReconnectAfter;
  TEvent FSleepEvent;
  bool FAllowCompression = false;
  std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
  TStringList FRequestHeader;
  bool FDoNotGetResourceInfo = false;
  TclFtpProxySettings FFtpProxySettings;
  TclHttpProxySettings FHttpProxySettings;
  TStringList FResponseHeader;
  int FTempErrorCode = 0;
  TclResourceInfo* FResourceInfo = nullptr;
  int FLastStatusCode = 0;
  bool FYielded = false;
  bool FHonorRetryAfter = false;
  int FRetryAfter = -1;
  bool FRetryMissingFiles = true;
  int FStartDelay = 0;
};

template <class T, class TMatch>
T* TclCustomThreader::ReuseAction(TMatch AMatches) {
  TclInternetConnection* connection = Connection();
  for (int i = 0; i < connection->ActionCount();) {
    T* action = dynamic_cast<T*>(connection->Actions(i));
    if (!action || !AMatches(*action)) {
      ++i;
      continue;
    }
    const bool alive =
        action->hResource() && (std::is_same_v<T, TclInternetOpenAction> || action->Internet());
    if (alive) return action;
    delete action;  // its handles died with an aborted root handle: open it anew
  }
  return nullptr;
}
