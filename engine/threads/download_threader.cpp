#include "engine/threads/download_threader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "engine/foundation/internet_error.h"

namespace {

bool StartsWithNoCase(const std::string& AText, const char* APrefix) {
  for (std::size_t i = 0; APrefix[i]; ++i) {
    if (i >= AText.size() || std::tolower(static_cast<unsigned char>(AText[i])) !=
                                 static_cast<unsigned char>(APrefix[i])) {
      return false;
    }
  }
  return true;
}

// The first byte position of a "Content-Range: bytes FIRST-LAST/SIZE" line, or -1.
std::int64_t ContentRangeStart(const TStrings& AHeaders) {
  static const char kName[] = "content-range:";
  for (int i = 0; i < AHeaders.Count(); ++i) {
    const std::string& line = AHeaders.Strings(i);
    if (!StartsWithNoCase(line, kName)) continue;
    std::size_t at = sizeof(kName) - 1;
    while (at < line.size() && line[at] == ' ') ++at;
    if (!StartsWithNoCase(line.substr(at), "bytes")) return -1;
    at += 5;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return -1;
    return std::strtoll(line.c_str() + at, nullptr, 10);
  }
  return -1;
}

}  // namespace

TclDownLoadThreader::TclDownLoadThreader(const std::string& AURL, TStream* ADataStream,
                                         bool AIsGetResourceInfo)
    : TclCustomThreader(AURL, ADataStream), FIsGetResourceInfo(AIsGetResourceInfo) {}

void TclDownLoadThreader::RemoveContentHeaders() {
  for (int i = FRequestHeader.Count() - 1; i >= 0; --i) {
    std::string line = FRequestHeader.Strings(i);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (line.find("content-") != std::string::npos) FRequestHeader.Delete(i);
  }
}

void TclDownLoadThreader::ProcessHttp(TclConnectAction* AConnect) {
  RemoveContentHeaders();
  QueryResourceInfo(AConnect);
  if (FIsGetResourceInfo || FBytesToProceed == 0 || Terminated()) return;

  const HINTERNET connectHandle = AConnect->hResource();
  const std::string objectName = FURLParser->Urlpath() + FURLParser->Extra();
  TclHttpOpenRequestAction* request =
      ReuseAction<TclHttpOpenRequestAction>([&](const TclHttpOpenRequestAction& A) {
        return A.hConnect() == connectHandle && A.lpszVerb() == "GET" &&
               A.lpszObjectName() == objectName && A.dwFlags() == GetRequestFlags();
      });
  try {
    if (!request) {
      request = CreateRequest(AConnect, "GET");
      request->FireAction(AdjustTimeOut(FTimeOut));
    }
    std::int64_t rangeStart = -1;
    if (!Terminated()) {
      AddRequestHeaders(request);
      rangeStart = AddRangeHeader(request);
      SendRequest(request);
    }
    if (!Terminated()) {
      if (FDoNotGetResourceInfo) {
        ReadResourceHeaders(request);
        ReadResourceFeatures(request);
        DoGetResourceInfo();
      }
      if (rangeStart >= 0) CheckRangeResponse(rangeStart);
      ReadData(request, 0);
    }
  } catch (...) {
    ReleaseAction(request);
    throw;
  }
  ReleaseAction(request);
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

std::int64_t TclDownLoadThreader::AddRangeHeader(TclHttpOpenRequestAction* ARequest) {
  std::string header;
  std::int64_t start = 0;
  if (FBytesToProceed >= 0) {
    // The end given is one past the range's last byte; the read loop stops at the range's end.
    start = FResourcePos;
    header = FormatText("Range: bytes=%lld-%lld", static_cast<long long>(FResourcePos),
                        static_cast<long long>(FResourcePos + FBytesToProceed));
  } else if (FTempErrorCode != static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE)) {
    header = "Range: bytes=0-";
  } else {
    return -1;
  }
  // A kept request may carry the range of an earlier run: this one replaces it.
  HttpAddRequestHeadersA(ARequest->hResource(), header.c_str(), static_cast<DWORD>(header.size()),
                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  return start;
}

void TclDownLoadThreader::CheckRangeResponse(std::int64_t ARangeStart) {
  const int status = LastStatusCode();
  if (status == 206) {
    const std::int64_t first = ContentRangeStart(FResponseHeader);
    if (first == ARangeStart) return;
    throw EclInternetError(
        FormatText("The server answered the range request from byte %lld with the bytes from %lld",
                   static_cast<long long>(ARangeStart), static_cast<long long>(first)),
        static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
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

  while (ASkip > 0) {
    read.SetdwNumberOfBytesToRead(static_cast<DWORD>(std::min<std::int64_t>(FBatchSize, ASkip)));
    read.FireRead(timeOut);
    if (read.lpdwNumberOfBytesRead() == 0 || Terminated()) break;
    ASkip -= read.lpdwNumberOfBytesRead();
  }

  bool ended = ASkip > 0;
  while (!ended && !Terminated()) {
    // A range that has all its bytes asks for nothing more: the layer may already hold the
    // failure of what the server sent after them (a connection dropped right after the last
    // wanted byte), which must not fail a complete range.
    if (FBytesToProceed >= 0 && FTotalDownloaded >= FBytesToProceed) break;
    DWORD toRead = static_cast<DWORD>(FBatchSize);
    if (FBytesToProceed >= 0 && FBatchSize > FBytesToProceed - FTotalDownloaded) {
      toRead = static_cast<DWORD>(FBytesToProceed - FTotalDownloaded);
    }
    read.SetdwNumberOfBytesToRead(toRead);
    read.FireRead(timeOut);
    FDataProceedSize = static_cast<int>(read.lpdwNumberOfBytesRead());
    if (FDataProceedSize == 0) break;
    FDataProceed[FDataProceedSize] = 0;
    WriteBlock();
    FTotalDownloaded += FDataProceedSize;
    FResourcePos += FDataProceedSize;
    DoDataItemProceed();
  }

  if (!Terminated() && FBytesToProceed >= 0 && FTotalDownloaded < FBytesToProceed) {
    // The server closed early: the attempt fails, and the next one asks for the rest.
    throw EclInternetError(FormatText("The data ended after %lld of the %lld bytes of the range",
                                      static_cast<long long>(FTotalDownloaded),
                                      static_cast<long long>(FBytesToProceed)),
                           static_cast<int>(ERROR_INTERNET_CONNECTION_ABORTED));
  }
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
  if (!FOnDataItemProceed) return;
  Synchronize([this] {
    FOnDataItemProceed(this, ResourceInfo(), FResourcePos, FDataProceed.data(), FDataProceedSize);
  });
}
