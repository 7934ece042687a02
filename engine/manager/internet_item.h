// One transfer job of an engine control: a collection item holding the URL, credentials,
// target, thread count and priority of one remote resource, its status and errors, the
// resource facts, its byte ranges (TclResourceStateList) and the worker threads running for
// it. TclInternetItem is the abstract base; TclDownLoadItem (download_item.h) is the kind the
// engine uses.
//
// An item runs at most one process at a time. A process begins with a preliminary request
// thread that learns the resource facts; a download then runs a data phase with one thread
// per range, all writing into one data stream; the process closes when its last thread ends
// (FinishProcess, CommitData). While a process runs the item is busy.
//
// Threads: every member runs on the control's base thread. Worker threads reach the item only
// through their events, which the synchroniser delivers on that thread; a synchronous Start,
// GetResourceInfo or the destructor keeps delivering them while it waits.
//
// Changing the URL, local file, credentials, port or request object of an idle item discards
// its resource facts and ranges, so the next Start begins at byte 0; on a busy item only
// OnChanged is raised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/process_status.h"
#include "engine/threads/custom_threader.h"
#include "platform/kernel/sync.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"

class TclCustomInternetControl;
class TclErrorList;
class TclHttpRequest;
class TclInternetConnection;
class TclResourceInfo;
class TclResourceStateItem;
class TclResourceStateList;
class TclUrlParser;

// A running worker thread of an item and the range it works on (null for none, or after the
// ranges were discarded). The holder does not own the thread: threads free themselves.
class TclThreaderHolder {
 public:
  TclThreaderHolder(TclCustomThreader* AThreader, TclResourceStateItem* AStateItem)
      : FThreader(AThreader), FStateItem(AStateItem) {}
  TclCustomThreader* FThreader;
  TclResourceStateItem* FStateItem;
  // The threader reported psFailed: its range is free to be taken over although the thread
  // has not ended yet.
  bool FFailed = false;
};

class TclInternetItem : public TCollectionItem {
 public:
  static constexpr int MaxThreadCount = 10;

  explicit TclInternetItem(TCollection* Collection);
  // Stops a running process and waits until its threads have ended (their events are still
  // delivered meanwhile), then tells the control the item goes away.
  ~TclInternetItem() override;

  // From another internet item: the settings, the data stream and the request object (the
  // URL's credentials are not parsed again), then Changed.
  void Assign(const TPersistent* Source) override;

  // --- Stored settings ---
  // The most threads the data phase may use (1..10).
  int ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int Value);
  // Keep the network handles between the threads' runs: the item's threads share one
  // connection and the data phase uses one thread.
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  // Setting the URL takes the user name and password from it (a URL without credentials
  // clears both), except while the control reads its stored state.
  const std::string& URL() const { return FURL; }
  virtual void SetURL(const std::string& Value);
  // The target file; empty for a download into memory.
  const std::string& LocalFile() const { return FLocalFile; }
  virtual void SetLocalFile(const std::string& Value);
  const std::string& UserName() const { return FUserName; }
  virtual void SetUserName(const std::string& Value);
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& Value);
  // 0 means the URL's port.
  int Port() const { return FPort; }
  virtual void SetPort(int Value);
  TclProcessPriority Priority() const { return FPriority; }
  void SetPriority(TclProcessPriority Value) { FPriority = Value; }
  // Certificate errors HTTPS requests of this item ignore.
  TclCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TclCertificateVerifyFlags Value) { FCertificateFlags = Value; }
  // Not owned; forgotten when the request object is destroyed.
  TclHttpRequest* HttpRequest() const { return FHttpRequest; }
  void SetHttpRequest(TclHttpRequest* Value);
  bool UseHttpRequest() const { return FUseHttpRequest; }
  virtual void SetUseHttpRequest(bool Value) { FUseHttpRequest = Value; }

  // --- State ---
  // The response header of the last process.
  TStrings* HttpResponseHeader() const { return FHttpResponseHeader.get(); }
  // The stream set from outside when there is one, else the item's own (file or memory).
  TStream* DataStream() const { return FDataStream ? FDataStream : FSelfDataStream.get(); }
  void SetDataStream(TStream* Value) { FDataStream = Value; }
  // True from the start of a process until it has closed, its commit included (a queued item
  // is not busy).
  bool IsBusy() const { return FProcessOpen; }
  TclCustomInternetControl* Control() const { return GetControl(); }
  TclErrorList* Errors() const { return FErrors.get(); }
  // The facts of the last request; null until known.
  TclResourceInfo* ResourceInfo() const { return FResourceInfo.get(); }
  TclResourceStateList* ResourceState() const { return FResourceState.get(); }
  // The status last reported through OnStatusChanged.
  TclProcessStatus LastStatus() const { return FLastStatus; }
  int ResourceConnectionCount() const { return static_cast<int>(FThreaderList.size()); }
  TclInternetConnection* ResourceConnections(int Index) const;
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  // True only while CommitData runs.
  bool IsCommit() const { return FIsCommit; }

  // --- The last result, kept in the stored image ---
  // What the last process ended with once it closed: its status (Done, Failed, Stopped...),
  // the bytes it held, when it closed (seconds since the epoch, 0 for unknown) and its last
  // error. Taken when a process closes and cleared when one begins, so a busy item reports
  // none (after a kill, an unfinished download shows what its partial file holds). Reading a
  // stored image restores them through the Restore setters, which an idle item takes
  // (LastStatus included, without OnStatusChanged) and a busy one ignores.
  TclProcessStatus FinishedStatus() const { return FFinished.Status; }
  std::int64_t FinishedSize() const { return FFinished.Size; }
  std::int64_t FinishedTime() const { return FFinished.Time; }
  const std::string& FinishedError() const { return FFinished.Error; }
  int FinishedErrorCode() const { return FFinished.ErrorCode; }
  void RestoreFinishedStatus(TclProcessStatus Value);
  void RestoreFinishedSize(std::int64_t Value);
  void RestoreFinishedTime(std::int64_t Value);
  void RestoreFinishedError(const std::string& Value);
  void RestoreFinishedErrorCode(int Value);

  // --- Operations ---
  // Starts a download process (admitted or queued by the control). Raises EclInternetError
  // "Operation is in progress" (code -1) when the item is busy or already queued. A
  // synchronous start returns when the process has closed.
  void Start(bool IsAsynch);
  // The known facts, or starts a process that only asks for them. Synchronously: the new
  // facts, or null when the request failed; asynchronously: null.
  TclResourceInfo* GetResourceInfo(bool IsAsynch);
  // Takes the item out of the start queue and asks its threads to stop; returns at once. No
  // failed range is retaken after a Stop. The ranges keep their progress.
  void Stop();
  // Closes the connection the item's threads share (see KeepConnection).
  void CloseConnection();
  // Deletes the resource on the server; blocks until done; EclInternetError on failure.
  void DeleteRemoteFile();
  // The worker thread of holder Index, in start order.
  TclCustomThreader* GetThreader(int Index) const;

 protected:
  friend class TclMultiInternetControl;
  friend class TclMultiDownLoader;  // renames the file directly on the existing-file question

  // May the data phase begin? Asks the control's CanProcessItem.
  virtual bool CanProcess();
  virtual void AssignThreaderEvents(TclCustomThreader* AThreader);
  virtual void AssignThreaderParams(TclCustomThreader* AThreader);
  virtual TclCustomInternetControl* GetControl() const = 0;
  // The data stream, opened or created on demand.
  virtual TStream* OpenDataStream() = 0;
  virtual TclCustomThreader* CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) = 0;
  // Begins a process (the control calls it for queued items).
  virtual void InternalStart(bool AIsGetResourceInfo);
  virtual void ThreaderTerminated(TclCustomThreader* AThreader);
  // A thread of the process ends (its holder is still listed): may start threads for the
  // work left. The base retakes the first failed range nobody works on when the thread ended
  // well (see EndedWell).
  virtual void ThreaderEnded(TclCustomThreader* AThreader);
  // The thread had a range, did not fail, and the item was not stopped.
  bool EndedWell(TclCustomThreader* AThreader);
  // Starts a data thread for the first range, other than AThreader's own unless AOwnToo, that
  // failed, that no thread works on and that AAccept accepts (all when not given), with the
  // item's facts and AThreader's parsed URL. True when one was started.
  bool RetakeFailedRange(TclCustomThreader* AThreader, bool AOwnToo = false,
                         const std::function<bool(const TclResourceStateItem*)>& AAccept = {});
  // A thread other than AExcept works on ARange now.
  bool RangeTaken(const TclResourceStateItem* ARange, const TclCustomThreader* AExcept) const;
  // Starts a data thread for the range with the item's facts and AFrom's parsed URL; an error
  // is added to Errors. True when it started.
  bool StartRangeThreader(TclResourceStateItem* ARange, TclCustomThreader* AFrom);
  // The holder of the thread, or none.
  TclThreaderHolder* FindHolder(TclCustomThreader* AThreader);
  // The status a thread reports for its range, before it is stored; subclasses may correct it.
  virtual TclProcessStatus CheckThreaderStatus(TclCustomThreader* AThreader,
                                               TclResourceStateItem* AStateItem,
                                               TclProcessStatus Status);
  // Closes the process after its last thread ended.
  virtual void FinishProcess(TclCustomThreader* AThreader);
  virtual void SetLastStatus(TclProcessStatus Value);
  virtual void SetResourceInfo(const TclResourceInfo* Value);
  // A thread reports the facts it found (OnGetResourceInfo): they become the item's.
  virtual void ThreaderGotResourceInfo(TclCustomThreader* AThreader, TclResourceInfo* AInfo);
  // A setting changed: an idle item discards its facts, ranges and connection; then OnChanged.
  virtual void Changed();
  // Closes the item's own stream.
  virtual void CommitData();

  // Runs once, at the start of the most derived destructor: stops and waits for a running
  // process, then tells the control (OnItemDeleted). Subclasses call it first thing.
  void BeforeDestruction();
  bool IsLoading() const;
  // Creates a thread for the range (or none), registers its holder, hooks its events and
  // settings, and positions it after the bytes the range holds. The caller starts it.
  TclCustomThreader* CreateRangeThreader(TclResourceStateItem* AStateItem, bool AIsGetResourceInfo);
  // Starts a thread made by CreateRangeThreader; one that cannot start is forgotten and freed
  // before the error goes on.
  void PerformThreader(TclCustomThreader* AThreader);
  // Discards all ranges and detaches them from the holders.
  void ClearResourceState();
  // True when Stop was called after the current process began.
  bool IsStopRequested() const { return FStopRequested; }
  void AddError(const std::string& AError, int AErrorCode);
  std::unique_ptr<TStream>& SelfDataStream() { return FSelfDataStream; }
  bool HasDataStreamSet() const { return FDataStream != nullptr; }
  // Whether connections are shared, and the shared connection (created on demand).
  bool IsConnectionShared() const;
  TclInternetConnection* ItemConnection();
  std::vector<TclThreaderHolder>& ThreaderList() { return FThreaderList; }
  // The range list changed (a block arrived, a status, a split): tells the control.
  virtual void ResourceStateChanged();

 private:
  // Keeps serving sent messages until the process has closed.
  void WaitForProcess();
  TclResourceStateItem* ThreaderStateItem(TclCustomThreader* AThreader);
  void ThreaderStatusChanged(TclCustomThreader* Sender, TclProcessStatus Status);
  void ThreaderDataItemProceed(TclCustomThreader* Sender, TclResourceInfo* AResourceInfo,
                               std::int64_t BytesProceed, const char* CurrentData,
                               int CurrentDataSize);
  void ThreaderUrlParsing(TclCustomThreader* Sender, URL_COMPONENTS& URLComponents);

  TStream* FDataStream = nullptr;
  std::unique_ptr<TStream> FSelfDataStream;
  std::vector<TclThreaderHolder> FThreaderList;
  std::string FPassword;
  std::string FUserName;
  std::string FURL;
  TclProcessStatus FLastStatus = psUnknown;
  TclProcessPriority FPriority = ppNormal;
  std::unique_ptr<TclResourceInfo> FResourceInfo;
  std::unique_ptr<TclErrorList> FErrors;
  TclCertificateVerifyFlags FCertificateFlags{};
  int FThreadCount = 1;
  std::unique_ptr<TclResourceStateList> FResourceState;
  bool FKeepConnection = false;
  TclInternetConnection* FSelfConnection = nullptr;
  void* FData = nullptr;
  TclHttpRequest* FHttpRequest = nullptr;
  bool FUseHttpRequest = false;
  std::unique_ptr<TStringList> FHttpResponseHeader;
  int FPort = 0;
  bool FIsCommit = false;
  std::string FLocalFile;
  bool FStopRequested = false;
  bool FProcessOpen = false;
  bool FDestructionDone = false;
  struct TFinished {
    TclProcessStatus Status = psUnknown;
    std::int64_t Size = 0;
    std::int64_t Time = 0;
    std::string Error;
    int ErrorCode = 0;
  } FFinished;
  TEvent FProcessEvent;  // set whenever a holder goes away, wakes WaitForProcess
};
