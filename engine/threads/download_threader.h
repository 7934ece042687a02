// The range download thread: the worker thread specialised to move one byte range of a remote
// resource into a data stream that all range threads of a job share, or, in resource-facts
// mode, only to ask for the resource facts.
//
// The range is ResourcePos (the next byte to fetch; it advances as blocks arrive and survives
// failed attempts, so a retry asks only for what is missing) and BytesToProceed (the range's
// length, -1 for the whole resource of unknown length). Each block is written at its position
// in one hold of DataAccessor, and OnDataItemProceed reports it on the base thread.
//
// Guarantees: no byte is written at a position it does not belong to. A ranged HTTP request
// must be answered 206 from the position asked for (a 200 is accepted only for a range that
// starts at 0, and read up to the range's length); a range whose data stops before its end is
// a failed attempt, retried from where it stopped; a failed or short write ends the thread
// psFailed at once with the system's text.
//
// One version per file: a data request of a job with known facts carries If-Range with the
// facts' validator (a strong ETag, else Last-Modified), and every answer is checked against
// the facts - the total size of a 206's Content-Range, the ETag of any answer, the length of a
// 200. An answer from another version writes nothing; the thread ends psFailed at once (no
// retry) with ResourceChanged set, so that the job can start over rather than stitch two
// versions together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/threads/custom_threader.h"

class TclDownLoadThreader : public TclCustomThreader {
 public:
  // In resource-facts mode (AIsGetResourceInfo) no data is transferred and no stream is given.
  TclDownLoadThreader(const std::string& AURL, TStream* ADataStream, bool AIsGetResourceInfo);

  bool IsGetResourceInfo() const { return FIsGetResourceInfo; }
  // Bytes this thread has fetched, over all attempts of its run.
  std::int64_t TotalDownloaded() const { return FTotalDownloaded; }
  // The server answered with another version of the resource than the facts describe. Set
  // on the worker thread before its failed status is reported.
  bool ResourceChanged() const { return FResourceChanged; }

 protected:
  void ProcessHttp(TclConnectAction* AConnect) override;
  void ProcessFtp(TclConnectAction* AConnect) override;

 private:
  // Drops every request header line that mentions "content-": a GET carries no body.
  void RemoveContentHeaders();
  // Adds the Range header for this attempt and returns the position the data must start at,
  // or -1 when no range is asked for.
  std::int64_t AddRangeHeader(TclHttpOpenRequestAction* ARequest);
  // Fails the attempt unless the response's data starts at ARangeStart; ends the thread
  // (ResourceChanged) when the response belongs to another version than the facts.
  void CheckRangeResponse(std::int64_t ARangeStart);
  [[noreturn]] void FailResourceChanged(const std::string& AWhat);
  // Reads the data of an open request or FTP file block by block. ASkip leading bytes are read
  // and dropped first (an FTP transfer always starts at the file's first byte).
  void ReadData(TclInternetResourceAction* AFile, std::int64_t ASkip);
  void WriteBlock();
  void DoDataItemProceed();

  bool FIsGetResourceInfo;
  std::vector<char> FDataProceed;
  int FDataProceedSize = 0;
  std::int64_t FTotalDownloaded = 0;
  bool FResourceChanged = false;
};
