// The engine component's base: the connection settings every item and thread of the engine
// uses (attempts, block size, time-outs, proxies, user agent, size limits), the count of
// running item processes (IsBusy, OnIsBusyChanged), the observers (TclControlNotifier) and
// the cookie store of the internet layer.
//
// Threads: everything here runs on the thread that created the control (the base thread).
// Items call back into it from their thread-event handlers, which the synchroniser delivers
// on that thread, so the counters and lists need no lock.
//
// Setters follow one rule: a value outside the accepted range is ignored without an error,
// and a value equal to the current one changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/process_status.h"
#include "engine/threads/custom_threader.h"
#include "platform/internet/url_components.h"
#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"

class TclControlNotifier;
class TclFtpProxySettings;
class TclHttpProxySettings;
class TclInternetConnection;
class TclInternetItem;
class TclResourceInfo;
class TclRateLimiter;
class TclResourceStateItem;

class TclCustomInternetControl : public TComponent {
 public:
  static constexpr int DefaultTryCount = 5;
  static constexpr int DefaultBatchSize = 8192;
  static constexpr int DefaultTimeOut = 5000;
  static constexpr int DefaultReconnectAfter = 5000;
  static constexpr char16_t DefaultDefaultChar = 0x80;
  static const char* const DefaultInternetAgent;

  explicit TclCustomInternetControl(TComponent* AOwner);
  ~TclCustomInternetControl() override;

  // Attempts per request (> 0).
  int TryCount() const { return FTryCount; }
  void SetTryCount(int Value);
  // The most bytes one read asks for, and the smallest average range size (> 0).
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int Value);
  // Milliseconds allowed for one network call (> 0).
  int TimeOut() const { return FTimeOut; }
  void SetTimeOut(int Value);
  // Milliseconds to wait before another attempt (> 0).
  int ReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int Value);
  // Size limits of a download, inclusive; 0 means no limit (>= 0).
  std::int64_t MinResourceSize() const { return FMinResourceSize; }
  void SetMinResourceSize(std::int64_t Value);
  std::int64_t MaxResourceSize() const { return FMaxResourceSize; }
  void SetMaxResourceSize(std::int64_t Value);
  // Owned proxy settings; the setters copy the given object's values.
  TclHttpProxySettings* HttpProxySettings() const { return FHttpProxySettings; }
  void SetHttpProxySettings(const TclHttpProxySettings* Value);
  TclFtpProxySettings* FtpProxySettings() const { return FFtpProxySettings; }
  void SetFtpProxySettings(const TclFtpProxySettings* Value);
  // Hosts reached without the proxy, one per line; the setter copies the lines.
  TStrings* ProxyBypass() const { return FProxyBypass; }
  void SetProxyBypass(const TStrings* Value);
  // The user agent the threads send.
  const std::string& InternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
  // Stands for unprintable bytes in preview texts (code 32 or above).
  char16_t DefaultChar() const { return FDefaultChar; }
  void SetDefaultChar(char16_t Value);
  bool PassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
  // A connection every item shares when set; not owned, cleared when it is destroyed.
  TclInternetConnection* Connection() const { return FConnection; }
  void SetConnection(TclInternetConnection* Value);
  // The threads skip the separate resource-facts request.
  bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
  bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }
  // A range thread that ends well takes half of the largest rest of another range of its job
  // on a new connection, up to the job's thread count (off: ranges stay as the job split them).
  bool SplitRanges() const { return FSplitRanges; }
  void SetSplitRanges(bool Value) { FSplitRanges = Value; }
  // With SplitRanges: a range thread that ends well takes all the rest of a range whose
  // connection runs far slower than its own (under a quarter of its speed) instead of half of
  // the largest rest, so that one slow connection does not hold the end of the job. Also
  // without a thread ending: a range whose speed over the last seconds is under a quarter of
  // the other running ranges' gives its rest to a new connection at once (off: ranges split
  // by size alone).
  bool TakeOverSlowRanges() const { return FTakeOverSlowRanges; }
  void SetTakeOverSlowRanges(bool Value) { FTakeOverSlowRanges = Value; }
  // A range the server refuses a connection for (503, 429, a connection refused or reset)
  // waits, while other ranges of its job still run, and is retaken when one of them ends,
  // instead of spending its attempts (off: it is retried like any failed attempt). A 503 or
  // 429 with Retry-After is asked again no sooner than the server says (at most a minute).
  bool RetryRefusedRanges() const { return FRetryRefusedRanges; }
  void SetRetryRefusedRanges(bool Value) { FRetryRefusedRanges = Value; }
  // With RetryRefusedRanges: a range refused with a wait longer than a few seconds is retaken
  // at once by the next range thread of its job that ends well (that connection is served),
  // instead of waiting out the time the refused one was given; while the job runs fewer
  // threads than its count, it gets a new connection as soon as another connection of the job
  // brings data (once per range) (off: it waits, at most a minute).
  bool TakeOverRefusedRanges() const { return FTakeOverRefusedRanges; }
  void SetTakeOverRefusedRanges(bool Value) { FTakeOverRefusedRanges = Value; }
  // A request the server answers 404 Not Found or 410 Gone is asked again like any failed
  // attempt (off: the job fails at once with the server's answer).
  bool RetryMissingFiles() const { return FRetryMissingFiles; }
  void SetRetryMissingFiles(bool Value) { FRetryMissingFiles = Value; }
  // A download whose resource has at most this many bytes (0: none) and is fetched in one
  // range takes its data from the facts request when that request brings the whole body
  // (200, uncompressed): one request instead of two (off: the data phase always asks again).
  std::int64_t OneRequestSize() const { return FOneRequestSize; }
  void SetOneRequestSize(std::int64_t Value) {
    if (Value >= 0) FOneRequestSize = Value;
  }
  // The most bytes one HTTP request of a sized range asks for (0: none, >= 0). A longer range
  // is fetched by consecutive requests on the connection the previous one leaves open, so a
  // server that paces each request starts afresh with each and the range's end stays open
  // to re-splitting (0: one request per range).
  std::int64_t RangeRequestSize() const { return FRangeRequestSize; }
  void SetRangeRequestSize(std::int64_t Value) {
    if (Value >= 0) FRangeRequestSize = Value;
  }
  // Bounded requests to a far server (one that keeps each answer waiting) last at least this
  // many of its round trips, judged from a range's first answer on, so the wait before each
  // costs a small part of the time (0: about eight, judged from the second answer on).
  int RequestRoundTrips() const { return FRequestRoundTrips; }
  void SetRequestRoundTrips(int Value) {
    if (Value >= 0) FRequestRoundTrips = Value;
  }
  // The facts request of a download asks for the resource's first bytes, at most this many
  // (0: none, >= 0). A server that serves
  // ranges answers 206 with the facts and those bytes: they start the first range, the
  // connection is left clean for the first range's next request, and the round trip and rate
  // that answer came at size that request. A resource served whole in the answer is done with
  // it (off: the facts request asks for the whole resource and reads the body only when
  // OneRequestSize takes it).
  std::int64_t FactsRangeSize() const { return FFactsRangeSize; }
  void SetFactsRangeSize(std::int64_t Value) {
    if (Value >= 0) FFactsRangeSize = Value;
  }
  // With FactsRangeSize: the facts request asks for the whole resource from byte 0 and its
  // answer goes on as the data of the range that starts there, so that range pays no request
  // of its own (off: the facts request asks for FactsRangeSize bytes and ends).
  bool FactsAnswerAsRange() const { return FFactsAnswerAsRange; }
  void SetFactsAnswerAsRange(bool Value) { FFactsAnswerAsRange = Value; }
  // With FactsRangeSize: while the facts request of a download that may run in ranges waits
  // for its answer, the connections its other ranges will need are opened to the same server
  // (only the TCP connection; each range sends its own request on one), so those ranges start
  // a handshake sooner; and when a list's jobs are started together, the connections the
  // jobs that start at once will take are opened before they start (see BeginStartBatch).
  // Off: each range and each job connects when it starts.
  bool OpenConnectionsAhead() const { return FOpenConnectionsAhead; }
  void SetOpenConnectionsAhead(bool Value) { FOpenConnectionsAhead = Value; }
  // A job whose facts answer brought the whole resource gives its place in the start queue to
  // the next queued job as soon as that answer is in, before its own file is written and
  // finished (off: the place frees when the job has finished).
  bool OverlapJobEnds() const { return FOverlapJobEnds; }
  void SetOverlapJobEnds(bool Value) { FOverlapJobEnds = Value; }
  // Speed limits in bytes per second, 0 for none (>= 0): over all jobs of the control
  // (applies at once, also to running jobs), and per job (applies to jobs that start after).
  std::int64_t SpeedLimit() const;
  void SetSpeedLimit(std::int64_t Value);
  std::int64_t JobSpeedLimit() const { return FJobSpeedLimit; }
  void SetJobSpeedLimit(std::int64_t Value);
  // The limit all threads of the control draw on (see SpeedLimit).
  TclRateLimiter* OverallLimiter() { return FOverallLimiter.get(); }

  // Raised when IsBusy changes from false to true or back.
  const TNotifyEvent& OnIsBusyChanged() const { return FOnIsBusyChanged; }
  void SetOnIsBusyChanged(TNotifyEvent Value) { FOnIsBusyChanged = std::move(Value); }

  // True while any item process runs.
  bool IsBusy() const { return FIsBusyCount > 0; }
  // True while the control reads its stored state; setters skip their side effects then.
  bool IsLoading() const { return HasState(csLoading); }

  // The internet layer's cookie store. Each raises EclInternetError with the layer's last
  // error on failure; GetAllCookies also raises for a URL without cookies. GetAllCookies
  // appends one "name=value" line per cookie without clearing AList; GetCookie returns the
  // value of the cookie named AName (case ignored), empty when there is none.
  void SetCookie(const std::string& AURL, const std::string& AName, const std::string& AValue);
  void GetAllCookies(const std::string& AURL, TStrings* AList);
  std::string GetCookie(const std::string& AURL, const std::string& AName);
  // Lists the FTP directory ADir ("ftp://host/path/") over a connection of its own, using the
  // FTP proxy settings and PassiveFTPMode: one line per entry, its name, or with ADetails
  // "name<TAB>size<TAB>yyyy-mm-dd hh:nn:ss<TAB>d|-" (d for a folder). AUser and APassword
  // replace the URL's credentials when not empty. Raises EclInternetError on failure.
  void GetFtpDirList(const std::string& ADir, const std::string& AUser,
                     const std::string& APassword, TStrings* AList, bool ADetails);

  // --- Called by the items (and their processes) ---------------------------------------

  // One more / one fewer running process; OnIsBusyChanged when IsBusy changes.
  void IncBusyCount();
  void DecBusyCount();
  // The item is being stopped: take it out of the start queue.
  virtual void ItemStopping(TclInternetItem* Item);
  virtual void DoItemCreated(TclInternetItem* Item);
  // Tells the notifiers the item goes away.
  virtual void DoItemDeleted(TclInternetItem* Item);
  // May the item's data phase begin (asked after its preliminary request)?
  virtual bool CanProcessItem(TclInternetItem* Item);
  // The item's process has closed (before the busy count is lowered).
  virtual void ItemFinished(TclInternetItem* Item);
  // The item's process needs the network no more: only its local work remains.
  virtual void ItemTransfersEnded(TclInternetItem*) {}
  // True while the item waits in a start queue.
  virtual bool IsItemQueued(const TclInternetItem* Item) const;
  // May the item start its process now? false: the control has queued it and starts it later.
  virtual bool CanStartItem(TclInternetItem* Item, bool AIsGetResourceInfo, bool IsAsynch);

  // Event dispatchers.
  virtual void DoIsBusyChanged();
  virtual void DoChanged(TclInternetItem* Item) = 0;
  virtual void DoResourceStateChanged(TclInternetItem* Item);
  virtual void DoGetCertificate(TclInternetItem* Item, TclCertificate*& ACertificate,
                                TclCertificateList& AExtraCerts, bool& Handled) = 0;
  virtual void DoUrlParsing(TclInternetItem* Item, URL_COMPONENTS& URLComponents) = 0;
  virtual void DoGetResourceInfo(TclInternetItem* Item, TclResourceInfo* ResourceInfo) = 0;
  virtual void DoStatusChanged(TclInternetItem* Item, TclProcessStatus Status);
  virtual void DoDataItemProceed(TclInternetItem* Item, TclResourceInfo* ResourceInfo,
                                 TclResourceStateItem* AStateItem, const char* CurrentData,
                                 int CurrentDataSize);
  virtual void DoError(TclInternetItem* Item, const std::string& Error, int ErrorCode) = 0;
  virtual void DoProcessCompleted(TclInternetItem* Item) = 0;

  // Called by the notifiers' constructor and destructor.
  void AddNotifier(TclControlNotifier* ANotifier);
  void RemoveNotifier(TclControlNotifier* ANotifier);
  int NotifierCount() const { return static_cast<int>(FNotifierList.size()); }

  void Notification(TComponent* AComponent, TOperation Operation) override;
  // After the stored state was read: OnChanged once, with no item.
  void Loaded() override;

 protected:
  // A component this control was linked to goes away (not while the control itself dies).
  virtual void ComponentRemoved(TComponent* AComponent) = 0;

 private:
  // Calls f on every registered notifier in registration order. Walks the live list by
  // index, so a notifier that unregisters itself (or another) during the call is never
  // called after it is gone, and the per-block events allocate nothing.
  template <class F>
  void ForEachNotifier(F f) {
    for (std::size_t i = 0; i < FNotifierList.size(); ++i) {
      TclControlNotifier* notifier = FNotifierList[i];
      f(notifier);
      if (i < FNotifierList.size() && FNotifierList[i] != notifier) --i;  // it left the list
    }
  }
  int FIsBusyCount = 0;
  int FTryCount;
  int FBatchSize;
  int FTimeOut;
  TNotifyEvent FOnIsBusyChanged;
  std::int64_t FMinResourceSize = 0;
  std::int64_t FMaxResourceSize = 0;
  TStringList* FProxyBypass;
  std::string FInternetAgent;
  char16_t FDefaultChar;
  bool FPassiveFTPMode = false;
  std::vector<TclControlNotifier*> FNotifierList;
  int FReconnectAfter;
  TclInternetConnection* FConnection = nullptr;
  bool FDoNotGetResourceInfo = false;
  TclFtpProxySettings* FFtpProxySettings;
  TclHttpProxySettings* FHttpProxySettings;
  bool FUseInternetErrorDialog = false;
  bool FSplitRanges = false;
  bool FTakeOverSlowRanges = false;
  bool FRetryRefusedRanges = false;
  bool FTakeOverRefusedRanges = false;
  bool FRetryMissingFiles = true;
  std::int64_t FJobSpeedLimit = 0;
  std::int64_t FOneRequestSize = 0;
  std::int64_t FRangeRequestSize = 0;
  int FRequestRoundTrips = 0;
  std::int64_t FFactsRangeSize = 0;
  bool FFactsAnswerAsRange = false;
  bool FOpenConnectionsAhead = false;
  bool FOverlapJobEnds = false;
  std::unique_ptr<TclRateLimiter> FOverallLimiter;
};
