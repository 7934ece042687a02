#include "engine/threads/download_threader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/resource_info.h"
#include "engine/threads/range_answer.h"
#include "engine/threads/rate_limiter.h"
#include "platform/rtl/exception.h"

namespace {

// A refusal of the server to take one more connection now: a busy answer, or a connection
// refused, reset or closed before any response.
bool IsRefusal(int AErrorCode) {
  if (IsBusyServerStatus(AErrorCode)) return true;
  switch (AErrorCode) {
    case static_cast<int>(ERROR_INTERNET_CANNOT_CONNECT):
    case static_cast<int>(ERROR_INTERNET_CONNECTION_RESET):
    case static_cast<int>(ERROR_INTERNET_CONNECTION_ABORTED):
    case static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE):
      return true;
    default:
      return false;
  }
}

}  // namespace

TclDownLoadThreader::TclDownLoadThreader(const std::string& AURL, TStream* ADataStream,
                                         bool AIsGetResourceInfo)
    : TclCustomThreader(AURL, ADataStream), FIsGetResourceInfo(AIsGetResourceInfo) {}

void TclDownLoadThreader::Perform() {
  BeginRange();
  TclCustomThreader::Perform();
}

void TclDownLoadThreader::BeginRange() {
  {
    std::lock_guard<std::mutex> lock(FRangeLock);
    FRangeStart = FResourcePos;
    FRangeLength = FBytesToProceed;
    FFirstClaimAt = {};
    FGaveUpRest = false;
    FPace.Reset();
  }
  FCountedLive = FLiveRanges != nullptr;
}

void TclDownLoadThreader::Execute() {
  TclCustomThreader::Execute();
  if (FCountedLive) {
    FCountedLive = false;
    FLiveRanges->fetch_sub(1);
  }
}

std::int64_t TclDownLoadThreader::BytesLeft() const {
  std::lock_guard<std::mutex> lock(FRangeLock);
  return FRangeLength < 0 ? -1 : FRangeLength - FTotalDownloaded;
}

std::int64_t TclDownLoadThreader::LeftToClaim() const {
  std::lock_guard<std::mutex> lock(FRangeLock);
  return FRangeLength - FTotalDownloaded;
}

bool TclDownLoadThreader::SplitRange(std::int64_t AMinPart, std::int64_t& AStart,
                                     std::int64_t& ALength) {
  std::lock_guard<std::mutex> lock(FRangeLock);
  if (FRangeLength < 0 || FIsGetResourceInfo) return false;
  const std::int64_t left = FRangeLength - FTotalDownloaded;
  if (left < 2 * std::max<std::int64_t>(AMinPart, 1)) return false;
  ALength = left / 2;
  FRangeLength -= ALength;
  AStart = FRangeStart + FRangeLength;
  return true;
}

bool TclDownLoadThreader::GiveUpRest(std::int64_t& AStart, std::int64_t& ALength) {
  std::lock_guard<std::mutex> lock(FRangeLock);
  if (FRangeLength < 0 || FIsGetResourceInfo) return false;
  const std::int64_t left = FRangeLength - FTotalDownloaded;
  if (left <= 0) return false;
  // The range ends at what its blocks claimed: a read under way finds nothing left to claim
  // and drops its bytes, so the rest is written only by the thread that takes it.
  ALength = left;
  FRangeLength = FTotalDownloaded;
  AStart = FRangeStart + FRangeLength;
  FGaveUpRest = true;
  return true;
}

bool TclDownLoadThreader::GaveUpRest() const {
  std::lock_guard<std::mutex> lock(FRangeLock);
  return FGaveUpRest;
}

TclDownLoadThreader::TProgress TclDownLoadThreader::Progress() const {
  std::lock_guard<std::mutex> lock(FRangeLock);
  TProgress result;
  result.Claimed = FTotalDownloaded;
  result.Left = FRangeLength < 0 ? -1 : FRangeLength - FTotalDownloaded;
  if (FFirstClaimAt != std::chrono::steady_clock::time_point{}) {
    const auto now = std::chrono::steady_clock::now();
    result.Receiving = now - FFirstClaimAt;
    result.RecentRate = FPace.Rate(now, FTotalDownloaded, RecentWindow, result.RecentSpan);
  }
  return result;
}

bool TclDownLoadThreader::YieldAfter(const EclInternetError& E) {
  if (!FLiveRanges || !FCountedLive || !FRefusedAtSend || !IsRefusal(E.ErrorCode())) return false;
  // Give way only while another range thread of the job lives: the last one keeps trying.
  int live = FLiveRanges->load();
  while (live > 1 && !FLiveRanges->compare_exchange_weak(live, live - 1)) {
  }
  if (live <= 1) return false;
  FCountedLive = false;
  return true;
}

void TclDownLoadThreader::RemoveContentHeaders() {
  for (int i = FRequestHeader.Count() - 1; i >= 0; --i) {
    // The name only: a value may mention "content-" (a referer under /wp-content/, a cookie).
    const std::string& line = FRequestHeader.Strings(i);
    std::string name = line.substr(0, line.find(':'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.find("content-") != std::string::npos) FRequestHeader.Delete(i);
  }
}

void TclDownLoadThreader::ProcessHttp(TclConnectAction* AConnect) {
  FRefusedAtSend = false;
  RemoveContentHeaders();
  QueryResourceInfo(AConnect);
  if (FFactsAnswer) ContinueFactsAnswer();
  if (FIsGetResourceInfo || FBytesToProceed == 0 || Terminated()) return;
  // A range that has all its bytes asks for none: there is no empty byte range to ask for.
  if (FBytesToProceed > 0 && LeftToClaim() <= 0) return;
  const bool bounded = FSizer.Size() > 0 && FBytesToProceed > 0 && !FKeepConnection;
  do {
    FetchHttpPart(AConnect, bounded);
  } while (bounded && !Terminated() && LeftToClaim() > 0);
}

void TclDownLoadThreader::FetchHttpPart(TclConnectAction* AConnect, bool ABounded) {
  const std::int64_t size = ABounded ? FSizer.NextSize() : 0;
  const HINTERNET connectHandle = AConnect->hResource();
  const std::string objectName = FURLParser->Urlpath() + FURLParser->Extra();
  TclHttpOpenRequestAction* request =
      ReuseAction<TclHttpOpenRequestAction>([&](const TclHttpOpenRequestAction& A) {
        return A.hConnect() == connectHandle && A.lpszVerb() == "GET" &&
               A.lpszObjectName() == objectName && A.dwFlags() == GetRequestFlags();
      });
  FRequestLeft = -1;
  try {
    if (!request) {
      request = CreateRequest(AConnect, "GET");
      request->FireAction(AdjustTimeOut(FTimeOut));
    }
    std::int64_t rangeStart = -1;
    std::int64_t requestEnd = -1;
    const auto sent = std::chrono::steady_clock::now();
    auto answered = sent;
    if (!Terminated()) {
      AddRequestHeaders(request);
      rangeStart = AddRangeHeader(request, size, requestEnd);
      FRefusedAtSend = true;
      try {
        SendRequest(request);
      } catch (const EclInternetError& E) {
        // Asked from byte 0 for a resource of unknown length, the server says it has no byte
        // at all: the resource is empty, and so is the range, which is done.
        if (!IsEmptyResourceAnswer(E, rangeStart)) throw;
        FRefusedAtSend = false;
        ReleaseAction(request);
        return;
      }
      FRefusedAtSend = false;
      answered = std::chrono::steady_clock::now();
    }
    if (!Terminated()) {
      if (FDoNotGetResourceInfo) {
        ReadResourceHeaders(request);
        ReadResourceFeatures(request);
        DoGetResourceInfo();
      }
      if (rangeStart >= 0) CheckRangeResponse(rangeStart);
      // A bounded request answered with its part ends there; a 200 (a server that ignores
      // ranges, from byte 0) brings the whole resource and is read to the range's end.
      const bool bounded = ABounded && rangeStart >= 0 && LastStatusCode() == 206;
      if (bounded) {
        // A server may answer with less than was asked (some cap the length of a part): the
        // request then ends where the answer says, and the next one asks for the rest.
        const TContentRange answer =
            ParseContentRange(HeaderValue(FResponseHeader, "content-range:"));
        if (answer.Last >= rangeStart && answer.Last + 1 < requestEnd) requestEnd = answer.Last + 1;
        FRequestLeft = requestEnd - rangeStart;
      }
      ReadData(request, 0);
      if (bounded && FRequestLeft == 0) {
        FSizer.RequestDone(answered - sent, std::chrono::steady_clock::now() - answered,
                           requestEnd - rangeStart);
      }
    }
  } catch (...) {
    ReleaseAction(request);
    throw;
  }
  ReleaseAction(request);
}

bool TclDownLoadThreader::IsEmptyResourceAnswer(const EclInternetError& E,
                                                std::int64_t ARangeStart) const {
  if (FBytesToProceed >= 0 || ARangeStart != 0 || E.ErrorCode() != 416) return false;
  std::string range = HeaderValue(FResponseHeader, "content-range:");
  range.erase(std::remove(range.begin(), range.end(), ' '), range.end());
  return range == "bytes*/0";
}

void TclDownLoadThreader::TakeHeldData(bool AHeld) {
  FHeldNoData = !AHeld;
  if (AHeld) {
    FFactsRange = 0;
    FOpenAhead = 0;
    FOnFactsAnswer = nullptr;
  }
}

void TclDownLoadThreader::GetHttpResourceInfo(TclConnectAction* AConnect) {
  if (FIsGetResourceInfo && FFactsRange > 0 && GetRangedFacts(AConnect)) {
    return;
  }
  if (!FIsGetResourceInfo || FPrefetchLimit <= 0) {
    TclCustomThreader::GetHttpResourceInfo(AConnect);
    return;
  }
  // As the base facts request, which is never kept; a small resource's body is read too.
  std::unique_ptr<TclHttpOpenRequestAction> request(CreateRequest(AConnect, "GET"));
  request->FireAction(AdjustTimeOut(FTimeOut));
  AddRequestHeaders(request.get());
  SendRequest(request.get());
  if (Terminated()) return;
  ReadResourceHeaders(request.get());
  ReadResourceFeatures(request.get());
  ReadPrefetch(request.get());
}

bool TclDownLoadThreader::ReadShortBody(TclHttpOpenRequestAction* ARequest, char* AData,
                                        std::int64_t ALength,
                                        std::chrono::steady_clock::time_point ADeadline,
                                        std::int64_t& AHave) {
  try {
    while (AHave < ALength && !Terminated()) {
      TclInternetReadFileAction read(Connection(), ARequest->Internet(), ARequest->hResource(),
                                     AData + AHave);
      read.SetdwNumberOfBytesToRead(static_cast<DWORD>(FLimits.CapRead(ALength - AHave)));
      read.FireRead(AdjustTimeOut(FTimeOut));
      if (read.lpdwNumberOfBytesRead() == 0) break;
      AHave += read.lpdwNumberOfBytesRead();
      KeepToRateLimits(read.lpdwNumberOfBytesRead());
      if (std::chrono::steady_clock::now() >= ADeadline) break;
    }
  } catch (const EclInternetError&) {
    return false;
  }
  return true;
}

void TclDownLoadThreader::ReadPrefetch(TclHttpOpenRequestAction* ARequest) {
  const TclResourceInfo* info = ResourceInfo();
  if (!info || LastStatusCode() != 200 || info->Compressed() || info->Size() <= 0 ||
      info->Size() > FPrefetchLimit || Terminated()) {
    return;
  }
  const std::int64_t size = info->Size();
  std::string data(static_cast<std::size_t>(size) + 1, '\0');
  std::int64_t have = 0;
  // Nothing shows progress while the facts request reads, so it reads only for a moment: on a
  // slow link or under a speed limit what came by then starts the data phase, which fetches
  // the rest with progress (a resource without byte ranges is fetched again from its start).
  // Each read is booked on the speed limits like the ranges' blocks.
  // The facts stand when the connection fails; the data phase fetches the body itself.
  if (!ReadShortBody(ARequest, data.data(), size, std::chrono::steady_clock::now() + kPrefetchTime,
                     have)) {
    return;
  }
  if (Terminated() || have == 0 || (have < size && !info->AllowsRandomAccess())) return;
  data.resize(static_cast<std::size_t>(have));
  FPrefetchedData = std::move(data);
}

void TclDownLoadThreader::ProcessFtp(TclConnectAction* AConnect) {
  QueryResourceInfo(AConnect);
  if (FIsGetResourceInfo || FBytesToProceed == 0 || Terminated()) return;

  const HINTERNET connectHandle = AConnect->hResource();
  const std::string path = FtpPath();
  TclFtpOpenFileAction* file =
      ReuseAction<TclFtpOpenFileAction>([&](const TclFtpOpenFileAction& A) {
        return A.hConnect() == connectHandle && A.lpszFileName() == path;
      });
  try {
    if (!file) {
      file = new TclFtpOpenFileAction(Connection(), AConnect->Internet(), connectHandle, path,
                                      GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
      file->FireAction(AdjustTimeOut(FTimeOut));
    }
    // The transfer starts at the file's first byte: the bytes before the range are dropped.
    if (!Terminated()) ReadData(file, FBytesToProceed < 0 ? 0 : FResourcePos);
  } catch (...) {
    ReleaseAction(file);
    throw;
  }
  ReleaseAction(file);
}

std::int64_t TclDownLoadThreader::AddRangeHeader(TclHttpOpenRequestAction* ARequest,
                                                 std::int64_t ASize, std::int64_t& ARequestEnd) {
  std::string header;
  std::int64_t start = 0;
  if (FBytesToProceed >= 0) {
    // The request asks for the bytes from FResourcePos to the range's current end (one past
    // its last byte; a split moves it nearer), and no further: the answer then ends where the
    // read loop stops and leaves the connection clean for the next request. A bounded request
    // asks for at most ASize of them.
    start = FResourcePos;
    std::int64_t end = FResourcePos + FBytesToProceed;
    {
      std::lock_guard<std::mutex> lock(FRangeLock);
      if (FRangeLength >= 0) end = FRangeStart + FRangeLength;
    }
    if (ASize > 0) {
      end = std::min(end, FResourcePos + ASize);
      ARequestEnd = end;
    }
    // The header names the last byte, not the one past it.
    header = FormatText("Range: bytes=%lld-%lld", static_cast<long long>(FResourcePos),
                        static_cast<long long>(end - 1));
  } else if (FTempErrorCode != static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE)) {
    header = "Range: bytes=0-";
  } else {
    return -1;
  }
  // A kept request may carry the range of an earlier run: this one replaces it.
  HttpAddRequestHeadersA(ARequest->hResource(), header.c_str(), static_cast<DWORD>(header.size()),
                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  // If-Range makes a server whose resource has changed answer 200 with the new version
  // instead of a part of it. A weak ETag may not be used there; the date serves instead.
  const TclResourceInfo* info = FResourceInfo;
  std::string validator;
  if (info && !info->ETag().empty() && !IsWeakETag(info->ETag())) {
    validator = info->ETag();
  } else if (info) {
    validator = info->LastModified();
  }
  if (!validator.empty()) {
    const std::string ifRange = "If-Range: " + validator;
    HttpAddRequestHeadersA(ARequest->hResource(), ifRange.c_str(),
                           static_cast<DWORD>(ifRange.size()),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  }
  return start;
}

void TclDownLoadThreader::FailResourceChanged(const std::string& AWhat) {
  FResourceChanged = true;
  // Not an internet error: the attempt loop does not retry it, as every retry would meet
  // the same new version.
  throw Exception("The resource changed on the server during the download (" + AWhat +
                  "); nothing of the new version was written");
}

void TclDownLoadThreader::CheckRangeResponse(std::int64_t ARangeStart) {
  const int status = LastStatusCode();
  // The facts this job was started with: the version every range must come from. Without
  // facts (the thread learns them from this very answer) there is nothing to compare.
  const TclResourceInfo* facts = FDoNotGetResourceInfo ? nullptr : FResourceInfo;
  if (facts && (status == 200 || status == 206)) {
    const std::string etag = HeaderValue(FResponseHeader, "etag:");
    if (!facts->ETag().empty() && !etag.empty() && etag != facts->ETag()) {
      FailResourceChanged("ETag " + facts->ETag() + " became " + etag);
    }
  }
  if (status == 206) {
    const TContentRange range = ParseContentRange(HeaderValue(FResponseHeader, "content-range:"));
    if (facts && facts->Size() > 0 && range.Size >= 0 && range.Size != facts->Size()) {
      FailResourceChanged(FormatText("size %lld became %lld", static_cast<long long>(facts->Size()),
                                     static_cast<long long>(range.Size)));
    }
    const std::int64_t first = range.First;
    if (first == ARangeStart) return;
    throw EclInternetError(
        FormatText("The server answered the range request from byte %lld with the bytes from %lld",
                   static_cast<long long>(ARangeStart), static_cast<long long>(first)),
        static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
  }
  if (status == 200 && facts && facts->Size() > 0) {
    // A 200 to a ranged request with If-Range is the server saying the validator no longer
    // holds; a server that ignores ranges answers 200 too, with the same version.
    std::uint64_t length = 0;
    const std::string text = HeaderValue(FResponseHeader, "content-length:");
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
      length = std::strtoull(text.c_str(), nullptr, 10);
      if (static_cast<std::int64_t>(length) != facts->Size()) {
        FailResourceChanged(FormatText("size %lld became %llu",
                                       static_cast<long long>(facts->Size()),
                                       static_cast<unsigned long long>(length)));
      }
    }
    const std::string modified = HeaderValue(FResponseHeader, "last-modified:");
    if (facts->ETag().empty() && !facts->LastModified().empty() && !modified.empty() &&
        modified != facts->LastModified()) {
      FailResourceChanged("modified " + facts->LastModified() + " became " + modified);
    }
  }
  if (status == 200 && ARangeStart > 0) {
    throw EclInternetError(
        FormatText("The server ignored the range request from byte %lld and sent the whole "
                   "resource; nothing was written",
                   static_cast<long long>(ARangeStart)),
        static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
  }
}

void TclDownLoadThreader::ReadData(TclInternetResourceAction* AFile, std::int64_t ASkip) {
  if (FBytesToProceed < 0) {
    // Without a known length the whole resource is fetched from its start on every attempt.
    FResourcePos = 0;
    FTotalDownloaded = 0;
  }
  // One buffer for the whole reading phase; the byte after the data is always 0.
  FDataProceed.assign(static_cast<std::size_t>(FBatchSize) + 1, 0);
  FDataProceedSize = 0;
  TclInternetReadFileAction read(Connection(), AFile->Internet(), AFile->hResource(),
                                 FDataProceed.data());
  const int timeOut = AdjustTimeOut(FTimeOut);

  // The skipped bytes cross the link like any others: they are booked on the speed limits.
  while (ASkip > 0) {
    read.SetdwNumberOfBytesToRead(
        static_cast<DWORD>(FLimits.CapRead(std::min<std::int64_t>(FBatchSize, ASkip))));
    read.FireRead(timeOut);
    if (read.lpdwNumberOfBytesRead() == 0 || Terminated()) break;
    ASkip -= read.lpdwNumberOfBytesRead();
    KeepToRateLimits(read.lpdwNumberOfBytesRead());
  }

  bool ended = ASkip > 0;
  const bool known = FBytesToProceed >= 0;
  while (!ended && !Terminated()) {
    // A range that has all its bytes asks for nothing more: the layer may already hold the
    // failure of what the server sent after them (a connection dropped right after the last
    // wanted byte), which must not fail a complete range.
    const std::int64_t left = known ? LeftToClaim() : -1;
    if (known && left <= 0) break;
    // A bounded request whose bytes are all in is over; closing it keeps its connection (the
    // layer finishes an exchange whose end has arrived).
    if (FRequestLeft == 0) break;
    std::int64_t toRead = FBatchSize;
    if (known && toRead > left) toRead = left;
    if (FRequestLeft > 0 && toRead > FRequestLeft) toRead = FRequestLeft;
    read.SetdwNumberOfBytesToRead(static_cast<DWORD>(FLimits.CapRead(toRead)));
    const auto asked = std::chrono::steady_clock::now();
    read.FireRead(timeOut);
    FSizer.NoteRead(std::chrono::steady_clock::now() - asked);
    FDataProceedSize = static_cast<int>(read.lpdwNumberOfBytesRead());
    if (FDataProceedSize == 0) break;
    if (FRequestLeft > 0) FRequestLeft -= FDataProceedSize;
    if (known) {
      // The bytes are claimed against the range's end as it is now: a split made during the
      // read has moved the end, and what lies past it belongs to the split-off range.
      std::lock_guard<std::mutex> lock(FRangeLock);
      const std::int64_t claimable = FRangeLength - FTotalDownloaded;
      if (FDataProceedSize > claimable) FDataProceedSize = static_cast<int>(claimable);
      if (FDataProceedSize > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (FFirstClaimAt == std::chrono::steady_clock::time_point{}) FFirstClaimAt = now;
        // The first block's bytes came before the first sample: the speed is measured from
        // there, so the connection's set-up does not count against it.
        FPace.Note(now, FTotalDownloaded + FDataProceedSize);
      }
      FTotalDownloaded += FDataProceedSize;
    } else {
      FTotalDownloaded += FDataProceedSize;
    }
    if (FDataProceedSize <= 0) break;
    FDataProceed[FDataProceedSize] = 0;
    WriteBlock();
    FResourcePos += FDataProceedSize;
    DoDataItemProceed();
    KeepToRateLimits(FDataProceedSize);
  }

  if (!Terminated() && known && LeftToClaim() > 0 && FRequestLeft != 0) {
    // The server closed early: the attempt fails, and the next one asks for the rest.
    std::int64_t length;
    {
      std::lock_guard<std::mutex> lock(FRangeLock);
      length = FRangeLength;
    }
    throw EclInternetError(
        FormatText("The data ended after %lld of the %lld bytes of the range",
                   static_cast<long long>(FTotalDownloaded), static_cast<long long>(length)),
        static_cast<int>(ERROR_INTERNET_CONNECTION_ABORTED));
  }
}

void TclDownLoadThreader::KeepToRateLimits(std::int64_t ABytes) {
  const int wait = FLimits.Consume(ABytes);
  if (wait > 0 && !Terminated()) WaitForSingleObject(FSleepEvent, static_cast<DWORD>(wait));
}

void TclDownLoadThreader::WriteBlock() {
  if (!FDataStream) return;
  // A file stream is written at the position in one call, which touches no shared state:
  // the ranges of one file never overlap, so their threads write side by side without the
  // lock. Other streams are positioned first, so their lock is held for the write alone,
  // never across a read or an event.
  if (auto* file = dynamic_cast<THandleStream*>(FDataStream)) {
    file->WriteAt(FResourcePos, FDataProceed.data(), FDataProceedSize);
    return;
  }
  std::unique_lock<TCriticalSection> lock;
  if (FDataAccessor) lock = std::unique_lock<TCriticalSection>(*FDataAccessor);
  FDataStream->SetPosition(FResourcePos);
  FDataStream->WriteBuffer(FDataProceed.data(), FDataProceedSize);
}

void TclDownLoadThreader::DoDataItemProceed() {
  if (!FOnDataItemProceed && !FOnBlockDone) return;
  Synchronize([this] {
    if (FOnDataItemProceed) {
      FOnDataItemProceed(this, ResourceInfo(), FResourcePos, FDataProceed.data(), FDataProceedSize);
    }
    if (FOnBlockDone) FOnBlockDone(this);
  });
}
