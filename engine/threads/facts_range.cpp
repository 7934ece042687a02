// The facts request of a download that asks for the resource's first bytes: the answer that
// tells the facts also brings the start of the data, and once its bytes are read the
// connection is clean and stays open for the job's next request, so the first range goes on
// without a new connection of its own. Or, given OnFactsAnswer, it asks for everything from
// byte 0 and its body becomes the first range's data, without any request in between.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/resource_info.h"
#include "engine/threads/download_threader.h"
#include "engine/threads/range_answer.h"
#include "platform/rtl/exception.h"

namespace {

// A read that brought its bytes in less than this tells nothing of the rate.
constexpr auto kShortestTiming = std::chrono::milliseconds(2);

}  // namespace

bool TclDownLoadThreader::GetRangedFacts(TclConnectAction* AConnect) {
  FFactsAnswer.reset();
  // Whether the job already holds data (a resume record: the look tries every candidate name)
  // is looked up while the request is on its way, off the path between one job's end and the
  // next one's request (a batch's small files). Most jobs hold none; one that does reads the
  // facts from the answer's head and leaves its body unread, and its connection closes with
  // it. A job that opens connections ahead for its ranges looks first: those connections are
  // opened with the request and are not for a job that continues its ranges.
  const std::function<bool()> holdsData = std::exchange(FHoldsData, nullptr);
  std::optional<bool> held;
  const auto lookForData = [&] {
    try {
      held = holdsData();
    } catch (...) {
      held = true;  // unknown: the data phase looks again and reports what it finds
    }
  };
  // Once the look has run (or, when the send never ran it, now), before the answer is used.
  const auto takeLook = [&] {
    if (!holdsData) return false;
    if (!held) lookForData();
    TakeHeldData(*held);
    return *held;
  };
  // A job that holds data asks for the facts without a range.
  if (holdsData && FOpenAhead > 0 && takeLook()) return false;
  std::unique_ptr<TclHttpOpenRequestAction> request(CreateRequest(AConnect, "GET"));
  request->FireAction(AdjustTimeOut(FTimeOut));
  if (FOpenAhead > 0) {
    DWORD count = static_cast<DWORD>(FOpenAhead);
    InternetSetOptionA(request->hResource(), INTERNET_OPTION_OPEN_AHEAD, &count, sizeof(count));
  }
  AddRequestHeaders(request.get());
  // An answer that goes on as the first range's data asks for everything from byte 0: the
  // size of that range is not known before the facts are.
  const std::string range =
      FOnFactsAnswer ? std::string("Range: bytes=0-")
                     : FormatText("Range: bytes=0-%lld", static_cast<long long>(FFactsRange - 1));
  HttpAddRequestHeadersA(request->hResource(), range.c_str(), static_cast<DWORD>(range.size()),
                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  const auto sent = std::chrono::steady_clock::now();
  bool holdsDataAlready = false;
  try {
    SendRequest(request.get(), holdsData ? std::function<void()>(lookForData) : nullptr);
    holdsDataAlready = takeLook();
  } catch (const EclInternetError& E) {
    takeLook();
    // An empty resource has no first byte to give: the facts are asked for without a range.
    if (E.ErrorCode() == 416 && LastStatusCode() == 416) return false;
    throw;
  }
  const auto answered = std::chrono::steady_clock::now();
  if (Terminated()) return true;
  ReadResourceHeaders(request.get());
  ReadResourceFeatures(request.get());
  if (Terminated()) return true;
  if (LastStatusCode() != 206) {
    // A server that ignores ranges answered as to a plain facts request.
    ReadPrefetch(request.get());
    return true;
  }
  // The Content-Length of a part is not the resource's size: Content-Range tells it, and the
  // part itself shows that the server serves ranges.
  const TContentRange part = ParseContentRange(HeaderValue(FResponseHeader, "content-range:"));
  const bool usable = part.First == 0 && part.Last >= 0 && part.Size > part.Last;
  UpdateResourceInfo([&](TclResourceInfo& R) {
    R.SetSize(usable ? part.Size : 0);
    R.SetAllowsRandomAccess(usable);
  });
  if (!usable) return true;
  FFactsRoundTrip = (answered - sent) / 2;
  if (holdsDataAlready) return true;
  // A resource no larger than the facts range is read whole here, as a bounded facts request
  // would: the job then finishes from the answer without ranges, and without a resume record
  // written (and synced) for a download that is complete once the facts are in.
  if (FOnFactsAnswer && part.Size > FFactsRange) {
    // Its body is read once the facts are reported (ContinueFactsAnswer).
    FFactsAnswer = std::move(request);
    return true;
  }
  ReadFactsPart(request.get(), part.Last + 1, answered);
  return true;
}

void TclDownLoadThreader::ContinueFactsAnswer() {
  const std::unique_ptr<TclHttpOpenRequestAction> answer = std::move(FFactsAnswer);
  bool taken = false;
  if (!Terminated()) Synchronize([&] { taken = FOnFactsAnswer(this); });
  // A range from byte 0 only: the answer's body starts there.
  if (!taken || Terminated() || FIsGetResourceInfo || FResourcePos != 0 || FBytesToProceed <= 0) {
    return;
  }
  // The answer is open: the read ends at the range's end, wherever a split has moved it.
  FRequestLeft = -1;
  ReadData(answer.get(), 0);
}

void TclDownLoadThreader::ReadFactsPart(TclHttpOpenRequestAction* ARequest,
                                        std::int64_t APartLength,
                                        std::chrono::steady_clock::time_point AAnswered) {
  std::string data(static_cast<std::size_t>(APartLength) + 1, '\0');
  std::int64_t have = 0;
  // Nothing shows progress while the facts request reads, so it reads only for a moment (see
  // ReadPrefetch); what came by then starts the first range.
  // A failed connection still leaves the bytes read so far: the resource's first ones.
  ReadShortBody(ARequest, data.data(), APartLength, AAnswered + kPrefetchTime, have);
  const auto took = std::chrono::steady_clock::now() - AAnswered;
  if (Terminated() || have == 0) return;
  if (have == APartLength && took >= kShortestTiming) {
    FFactsRate = static_cast<std::int64_t>(static_cast<double>(have) /
                                           std::chrono::duration<double>(took).count());
  }
  data.resize(static_cast<std::size_t>(have));
  FPrefetchedData = std::move(data);
}
