// The range download thread: blocks of BatchSize written at their positions, retries that ask
// only for what is missing, the range header rules and the answers a ranged request must get,
// writes that fail, and many threads filling one file.
#include "engine/threads/download_threader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/threads/range_answer.h"
#include "threader_test_util.h"

namespace {

using namespace test_servers;
using namespace threader_test;

// Gives each case a fresh temporary folder from mkdtemp, which TearDown removes with rm -rf.
class DownLoadThreader : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareEnvironment();
    // mkdtemp rewrites the XXXXXX in place, so the name must sit in a writable array and is read
    // back from it.
    char folder[] = "/tmp/quillet-download-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    FFolder = folder;
  }
  void TearDown() override { std::system(("rm -rf '" + FFolder + "'").c_str()); }
  std::string TempFile(const std::string& AName) const { return FFolder + "/" + AName; }

  std::string FFolder;
};

// A range thread over a memory stream of the resource's size, with the facts given so that
// only the data request is sent.
struct TRangeRun {
  TMemoryStream Stream;
  TclResourceInfo Info;
  TCriticalSection Lock;
  TRecord Record;
  // Holds the byte count of every read action, taken before the action fires, to show what the
  // thread asked the connection for.
  std::vector<DWORD> ReadsAsked;
  std::unique_ptr<TclDownLoadThreader> Thread;

  // Stream and facts both get ASize, so the thread writes into place and skips the facts request.
  // Only one try is made, and Lock is shared as the data accessor.
  TRangeRun(const std::string& AUrl, std::int64_t ASize, std::int64_t APos, std::int64_t ALength) {
    Stream.SetSize(ASize);
    Info.SetSize(ASize);
    Thread = std::make_unique<TclDownLoadThreader>(AUrl, &Stream, false);
    QuickSettings(*Thread, 1);
    Thread->SetResourceInfo(&Info);
    Thread->SetDataAccessor(&Lock);
    Thread->SetResourcePos(APos);
    Thread->SetBytesToProceed(ALength);
    Hook(*Thread, Record);
    Thread->Connection()->SetOnBeforeFireAction(
        [this](TclInternetConnection*, TclInternetAction* A) {
          if (auto* read = dynamic_cast<TclInternetReadFileAction*>(A)) {
            ReadsAsked.push_back(read->dwNumberOfBytesToRead());
          }
        });
  }
  // Copies ALength bytes from APos straight out of the stream's memory; it does no bounds check.
  std::string Written(std::int64_t APos, std::int64_t ALength) const {
    return std::string(reinterpret_cast<const char*>(Stream.Memory()) + APos, ALength);
  }
  void Run() { RunToEnd(*Thread); }
};

}  // namespace

// Worked example: the range 1000..20999 holds 20000 bytes. Batches of 8192 give 8192, 8192 and
// 3616, ending at 9192, 17384 and 21000, and no read is asked after the last block.
TEST_F(DownLoadThreader, RangeIsReadInBatchesAndWrittenAtItsPosition) {
  const std::int64_t size = 100000;
  TRangeRun run(Scripted().Url("/r.bin", Reply().Size(size)), size, 1000, 20000);
  run.Run();
  EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
  EXPECT_EQ(run.ReadsAsked, (std::vector<DWORD>{8192, 8192, 3616}));  // nothing asked once complete
  EXPECT_EQ(run.Record.BlockSizes, (std::vector<int>{8192, 8192, 3616}));
  EXPECT_EQ(run.Record.BlockEnds, (std::vector<std::int64_t>{9192, 17384, 21000}));
  EXPECT_TRUE(run.Record.BlocksEndInZero);
  EXPECT_TRUE(run.Record.AllOnBaseThread);
  EXPECT_EQ(run.Thread->ResourcePos(), 21000);
  EXPECT_EQ(run.Thread->TotalDownloaded(), 20000);
  EXPECT_TRUE(run.Written(1000, 20000) == ContentBytes(size, 1000, 20000));
  // The bytes before 1000 and from 21000 on stay zero, so nothing is written outside the range.
  EXPECT_TRUE(run.Written(0, 1000) == std::string(1000, '\0'));
  EXPECT_TRUE(run.Written(21000, 1000) == std::string(1000, '\0'));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 1u);  // the facts were given
  // The range end is inclusive: 1000 + 20000 - 1 = 20999.
  EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=1000-20999");
  EXPECT_EQ(run.Record.Events.front(), "status 4");
  EXPECT_EQ(run.Record.Events.back(), "terminate");
}

// Neither facts nor a length are given. A facts request without Range goes first, then the data
// request asks for bytes=0-, the whole resource.
TEST_F(DownLoadThreader, UnknownLengthFetchesTheWholeResourceFromItsStart) {
  TMemoryStream stream;
  TclDownLoadThreader thread(Scripted().Url("/whole.bin", Reply().Size(50000)), &stream, false);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  EXPECT_EQ(record.ResourceInfoEvents, 1);  // the facts request came first
  EXPECT_TRUE(record.Data == FileContent(50000));
  ASSERT_EQ(stream.Size(), 50000);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()), 50000) ==
              FileContent(50000));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].Header("Range").has_value());
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=0-");
}

TEST_F(DownLoadThreader, ReadErrorIsRetriedFromWhereTheDataStopped) {
  const std::int64_t size = 5 * 8192;
  // The server drops the link after 3 * 8192 = 24576 bytes of a 40960-byte resource.
  TRangeRun run(Scripted().Url("/drop.bin", Reply().Size(size).DropAfter(3 * 8192)), size, 0, size);
  run.Thread->SetTryCount(3);
  run.Run();
  EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
  EXPECT_EQ(run.Record.BlockSizes, (std::vector<int>(5, 8192)));
  EXPECT_TRUE(run.Written(0, size) == FileContent(size));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each attempt asks for exactly what is missing, up to the range's last byte.
  EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=0-40959");
  // The retry starts at the 24576 bytes already written, and the five full blocks show that no
  // partial block was counted.
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=24576-40959");
}

// A range split while it runs asks the next attempt only up to its new end.
TEST_F(DownLoadThreader, RetryOfASplitRangeAsksUpToItsNewEnd) {
  const std::int64_t size = 5 * 8192;
  TRangeRun run(Scripted().Url("/split.bin", Reply().Size(size).DropAfter(2 * 8192)), size, 0,
                size);
  run.Thread->SetTryCount(2);
  std::int64_t splitStart = -1, splitLength = -1;
  // On the first block the handler splits one part off. The expected start 24576 and length 16384
  // leave the thread the bytes 0..24575.
  run.Thread->SetOnDataItemProceed(
      [&](TclCustomThreader*, TclResourceInfo*, std::int64_t, const char*, int) {
        if (splitStart < 0) run.Thread->SplitRange(1, splitStart, splitLength);
      });
  run.Run();
  EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
  EXPECT_EQ(splitStart, 3 * 8192);
  EXPECT_EQ(splitLength, 2 * 8192);
  EXPECT_TRUE(run.Written(0, splitStart) == ContentBytes(size, 0, splitStart));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=0-40959");
  // After the drop at 16384, the retry asks only up to 24575, the range's new end, not the old
  // 40959.
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=16384-24575");
}

TEST_F(DownLoadThreader, RangedAnswersThatWouldMisplaceDataFailTheAttempt) {
  struct TCase {
    const char* Name;
    Reply Answer;
    std::int64_t Pos, Length;
    TclProcessStatus Status;
    int ErrorCode;
    std::int64_t Written;  // bytes delivered
  };
  const int invalid = static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  const int aborted = static_cast<int>(ERROR_INTERNET_CONNECTION_ABORTED);
  // The first case fails because a full 200 body would put byte 0 at position 100; the second is
  // accepted because the range starts at 0. The third asks 15000..24999 of a 20000-byte resource,
  // so only 5000 bytes arrive before the link ends.
  const std::vector<TCase> cases = {
      {"whole resource for a range above 0", Reply().Size(20000).IgnoreRange(), 100, 500, psFailed,
       invalid, 0},
      {"whole resource for a range at 0", Reply().Size(20000).IgnoreRange(), 0, 5000, psSuccess, 0,
       5000},
      {"range ends before its end", Reply().Size(20000), 15000, 10000, psFailed, aborted, 5000},
      // Another version (another total size) ends the thread at once, with nothing written.
      {"another version's size", Reply().Size(25000), 100, 500, psFailed, 0, 0},
      {"another version's ETag", Reply().Size(20000).Header("ETag", "\"new\""), 100, 500, psFailed,
       0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted().Reset();
    TRangeRun run(Scripted().Url("/ranged.bin", c.Answer), 30000, c.Pos, c.Length);
    // The facts describe the 20000-byte version; the stream is larger to show stray writes.
    run.Info.SetSize(20000);
    run.Info.SetETag("\"old\"");
    run.Run();
    EXPECT_EQ(run.Thread->Status(), c.Status) << run.Thread->LastError();
    // ResourceChanged is expected exactly for failures with code 0, which are the two cases naming
    // another version.
    EXPECT_EQ(run.Thread->ResourceChanged(), c.Status == psFailed && c.ErrorCode == 0);
    // Every range asks for the version the facts describe.
    for (const auto& request : Scripted().Requests()) {
      EXPECT_EQ(request.Header("If-Range").value_or(""), "\"old\"");
    }
    EXPECT_EQ(run.Thread->LastErrorCode(), c.ErrorCode) << run.Thread->LastError();
    EXPECT_EQ(run.Thread->TotalDownloaded(), c.Written);
    EXPECT_TRUE(run.Written(c.Pos, c.Written) == ContentBytes(20000, c.Pos, c.Written));
    // Nothing lands outside the bytes delivered.
    EXPECT_TRUE(run.Written(c.Pos + c.Written, 30000 - c.Pos - c.Written) ==
                std::string(30000 - c.Pos - c.Written, '\0'));
    if (c.Status == psFailed) {
      // A failing case may never pass through psSuccess in any status it records.
      for (TclProcessStatus status : run.Record.Statuses) EXPECT_NE(status, psSuccess);
    }
  }
}

// The facts given are empty. The first request therefore asks bytes=0-, and after the bad status
// line the second attempt goes out with no Range header at all.
TEST_F(DownLoadThreader, InvalidResponseDropsTheRangeHeaderOfTheNextAttempt) {
  TMemoryStream stream;
  TclResourceInfo info;
  TclDownLoadThreader thread(Scripted().Url("/bad", Reply().BadStatusLine()), &stream, false);
  QuickSettings(thread, 2);
  thread.SetResourceInfo(&info);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastErrorCode(), static_cast<int>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=0-");
  EXPECT_FALSE(requests[1].Header("Range").has_value());
}

// Lines whose header name is a Content- header are removed from RequestHeader and not sent;
// "x-content-length" goes too. Referer stays, though its value contains "content", which leaves
// two lines.
TEST_F(DownLoadThreader, ContentHeadersAreRemovedFromTheExtraLines) {
  TMemoryStream stream;
  TclDownLoadThreader thread(Scripted().Url("/h", Reply().Size(10)), &stream, false);
  thread.RequestHeader().Add("Content-Type: text/plain");
  thread.RequestHeader().Add("X-Keep: yes");
  thread.RequestHeader().Add("x-content-length: 5");
  thread.RequestHeader().Add("Referer: http://site/wp-content/page");
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  ASSERT_EQ(thread.RequestHeader().Count(), 2);
  EXPECT_EQ(thread.RequestHeader().Strings(0), "X-Keep: yes");
  for (const RecordedRequest& request : Scripted().Requests()) {
    EXPECT_EQ(request.Header("X-Keep").value_or(""), "yes");
    EXPECT_EQ(request.Header("Referer").value_or(""), "http://site/wp-content/page");
    EXPECT_FALSE(request.Header("Content-Type").has_value());
    EXPECT_FALSE(request.Header("x-content-length").has_value());
  }
}

// In facts mode (third argument true) one request is sent, the facts event is raised, and nothing
// is written. With facts given and BytesToProceed 0, no request is sent at all.
TEST_F(DownLoadThreader, FactsModeAndEmptyRangesTransferNoData) {
  {
    TMemoryStream stream;
    TclDownLoadThreader thread(Scripted().Url("/facts", Reply().Size(3000)), &stream, true);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess);
    EXPECT_EQ(record.ResourceInfoEvents, 1);
    EXPECT_EQ(record.InfoSize, 3000);
    EXPECT_TRUE(record.BlockSizes.empty());
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(Scripted().Requests().size(), 1u);
  }
  Scripted().Reset();
  {
    TclResourceInfo info;
    TclDownLoadThreader thread(Scripted().Url("/facts", Reply().Size(3000)), nullptr, false);
    thread.SetResourceInfo(&info);
    thread.SetBytesToProceed(0);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess);
    EXPECT_TRUE(Scripted().Requests().empty());
  }
}

// With a null stream the data still reaches the data events. With DoNotGetResourceInfo set, the
// single response also supplies the facts.
TEST_F(DownLoadThreader, WithoutAStreamBlocksAreReportedOnly) {
  TclDownLoadThreader thread(Scripted().Url("/nostream", Reply().Size(20000)), nullptr, false);
  thread.SetDoNotGetResourceInfo(true);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  EXPECT_TRUE(record.Data == FileContent(20000));
  // Without a separate facts request the facts come from the download's own response.
  EXPECT_EQ(record.ResourceInfoEvents, 1);
  EXPECT_EQ(record.InfoSize, 20000);
  EXPECT_EQ(Scripted().Requests().size(), 1u);
}

// The file is opened fmOpenRead, so the first write fails. That ends the thread after one request
// despite TryCount 5, with code 0 and a non-empty message.
TEST_F(DownLoadThreader, FailedWriteEndsTheThreadWithoutFurtherAttempts) {
  const std::string path = TempFile("readonly.bin");
  WriteContentFile(path, 100, 1);
  TFileStream stream(path, fmOpenRead);
  TclResourceInfo info;
  TclDownLoadThreader thread(Scripted().Url("/w", Reply().Size(20000)), &stream, false);
  QuickSettings(thread, 5);
  thread.SetResourceInfo(&info);
  thread.SetBytesToProceed(20000);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastErrorCode(), 0);
  EXPECT_FALSE(thread.LastError().empty());
  EXPECT_EQ(Scripted().Requests().size(), 1u);
}

// The FTP transfer begins at byte 0. The first 10000 bytes are read but not written, so the stream
// stays zero below 10000.
TEST_F(DownLoadThreader, FtpRangeDropsTheBytesBeforeItsStart) {
  Ftp().AddFile("dl/f.bin", 50000);
  TMemoryStream stream;
  stream.SetSize(50000);
  TclResourceInfo info;
  TclDownLoadThreader thread(Ftp().UrlWithLogin("/dl/f.bin"), &stream, false);
  thread.SetPassiveFTPMode(true);
  thread.SetResourceInfo(&info);
  thread.SetResourcePos(10000);
  thread.SetBytesToProceed(30000);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()) + 10000, 30000) ==
              ContentBytes(50000, 10000, 30000));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()), 10000) ==
              std::string(10000, '\0'));
}

// The FTP server is given the file's name, not the URL's escapes.
TEST_F(DownLoadThreader, FtpPathIsDecodedBeforeItGoesToTheServer) {
  Ftp().AddFile("dl/data file.bin", 3000);
  Ftp().AddFile("dl/caf\xC3\xA9.bin", 2000);
  const std::pair<const char*, int> cases[] = {{"/dl/data%20file.bin", 3000},
                                               {"/dl/caf%C3%A9.bin", 2000}};
  // Each escaped path must reach the server as the stored name, shown by the facts size and the
  // data both matching the file.
  for (const auto& [path, size] : cases) {
    SCOPED_TRACE(path);
    TMemoryStream stream;
    TclDownLoadThreader thread(Ftp().UrlWithLogin(path), &stream, false);
    QuickSettings(thread, 1);
    thread.SetPassiveFTPMode(true);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.InfoSize, size);
    EXPECT_TRUE(record.Data == FileContent(size));
  }
}

// Eight threads share the facts, the parser and the lock, each with its own batch size of 4096 +
// 1000 * i, to fill one file on disk.
TEST_F(DownLoadThreader, ManyThreadsFillOneFileByteExact) {
  const std::int64_t size = static_cast<std::int64_t>(NginxServer::kBigFileSize);
  const std::string path = TempFile("many.bin");
  TFileStream stream(path, fmCreate);
  stream.SetSize(size);
  TCriticalSection lock;
  TclResourceInfo info;  // shared by every thread, as a job shares its facts
  info.SetSize(size);
  const int count = 8;
  std::vector<std::unique_ptr<TclDownLoadThreader>> threads;
  std::vector<TRecord> records(count);
  TclUrlParser parser;
  parser.Parse(Nginx().HttpUrl("/files/f" + std::to_string(size)));
  for (int i = 0; i < count; ++i) {
    // Integer division makes each range start where the last one ended, so the eight ranges cover
    // every byte exactly once even when size is not a multiple of 8.
    const std::int64_t first = size * i / count, last = size * (i + 1) / count;
    auto thread = std::make_unique<TclDownLoadThreader>(parser.AbsoluteUri(), &stream, false);
    thread->SetResourceInfo(&info);
    thread->SetURLParser(&parser);
    thread->SetDataAccessor(&lock);
    thread->SetResourcePos(first);
    thread->SetBytesToProceed(last - first);
    thread->SetBatchSize(4096 + 1000 * i);
    Hook(*thread, records[i]);
    threads.push_back(std::move(thread));
  }
  for (auto& thread : threads) thread->Perform();
  for (auto& thread : threads) thread->Wait();
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(threads[i]->Status(), psSuccess) << i << ": " << threads[i]->LastError();
    EXPECT_TRUE(records[i].AllOnBaseThread);
  }
  // After the ranged requests the shared facts hold status 206.
  EXPECT_EQ(info.StatusCode(), 206);
  threads.clear();
  EXPECT_TRUE(ReadWholeFile(path) == FileContent(size));
}

// Three ranges, 0..29999, 30000..59999 and 60000..99999, run in turn on one kept connection. The
// last range is 100000 - 60000 = 40000 bytes long.
TEST_F(DownLoadThreader, RangesRunOneAfterAnotherOnAKeptConnection) {
  const std::int64_t size = 100000;
  TMemoryStream stream;
  stream.SetSize(size);
  TclResourceInfo info;
  info.SetSize(size);
  TclInternetConnection shared;
  const std::string url = Scripted().Url("/kept.bin", Reply().Size(size));
  for (std::int64_t first : {0, 30000, 60000}) {
    TclDownLoadThreader thread(url, &stream, false);
    thread.SetConnection(&shared);
    thread.SetKeepConnection(true);
    thread.SetResourceInfo(&info);
    thread.SetResourcePos(first);
    thread.SetBytesToProceed(first == 60000 ? size - first : 30000);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  }
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()), size) ==
              FileContent(size));
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The kept request is sent again, each time with its own range, on one connection.
  EXPECT_EQ(requests[1].Header("Range").value_or(""), "bytes=30000-59999");
  EXPECT_EQ(requests[2].Header("Range").value_or(""), "bytes=60000-99999");
  // The same connection id on the first and third requests shows that the kept socket was reused.
  EXPECT_EQ(requests[0].connection, requests[2].connection);
  EXPECT_EQ(shared.ActionCount(), 3);  // root, server connection, request
  shared.Close();
}

// The time-out measures silence: a read hands over what has arrived instead of waiting for a
// full block, so a slow but steady server is read to the end, and only a pause longer than the
// time-out fails the attempt.
TEST_F(DownLoadThreader, TimeOutCountsSilenceNotTheTimeToFillABlock) {
  struct TCase {
    const char* Name;
    Reply Server;
    TclProcessStatus Status;
  };
  const std::int64_t size = 6000;
  // The steady case never leaves 1000 ms of silence. The second case goes quiet for 2500 ms after
  // its first 1000 bytes, which passes the time-out.
  const TCase cases[] = {
      {"steady 1000 bytes every 250 ms", Reply().Size(size).Trickle(1000, 250), psSuccess},
      {"silent for 2.5 s after 1000 bytes", Reply().Size(size).Stall(2500, 1000), psFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRangeRun run(Scripted().Url("/trickle.bin", c.Server), size, 0, size);
    run.Thread->SetTimeOut(1000);
    // A 64 KiB batch is far larger than the 6000-byte resource, so more than one block can only
    // come from partial reads.
    run.Thread->SetBatchSize(64 * 1024);
    run.Run();
    EXPECT_EQ(run.Thread->Status(), c.Status) << run.Thread->LastError();
    if (c.Status == psSuccess) {
      EXPECT_TRUE(run.Written(0, size) == FileContent(size));
      EXPECT_GT(run.Record.BlockSizes.size(), 1u);  // progress shown as the bytes came
    } else {
      ASSERT_FALSE(run.Record.Errors.empty());
      // 258 is WAIT_TIMEOUT, the code a timed-out read reports.
      EXPECT_EQ(run.Record.Errors.back().second, 258);
    }
  }
}

// A bare number counts seconds: "120" gives 120000. The dates are read against now, so 08:49:39
// gives 2000. Past dates give 0, numbers too large for int64 clamp to its maximum, and negatives,
// fractions, empty text, words and impossible dates give -1.
TEST(RetryAfterValue, SecondsAndTheThreeDateFormsReadAsMillisecondsFromNow) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::time_t now = 784111777;
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* Value;
    std::int64_t Ms;
  } cases[] = {
      {"120", 120000},
      {" 0 ", 0},
      {"Sun, 06 Nov 1994 08:49:39 GMT", 2000},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60000},
      {"Sun Nov  6 08:49:47 1994", 10000},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // passed: ask again now
      {"99999999999999999999", largest},
      {"-5", -1},
      {"1.5", -1},
      {"", -1},
      {"soon", -1},
      {"Sun, 32 Nov 1994 08:49:39 GMT", -1},
      {"Sun, 06 Nov 1994 25:49:39 GMT", -1},
      {"Sun, 06 Nov 1994", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryAfterMs(c.Value, now), c.Ms) << '"' << c.Value << '"';
  }
}

// A server that is busy and says when to come back: the next attempt waits that long (at most
// MaxRetryAfter), and only when the thread is told to honour it.
TEST_F(DownLoadThreader, RetryAfterOfABusyServerSetsTheWaitBeforeTheNextAttempt) {
  const std::int64_t size = 5000;
  {
    // A Retry-After of 1 is read as 1000 ms. The run takes at least about 950 ms although
    // ReconnectAfter is only 10, so the server's wait replaced the pause.
    TRangeRun run(
        Scripted().Url("/busy.bin", Reply().Size(size).Busy(1).Header("Retry-After", "1")), size, 0,
        size);
    run.Thread->SetTryCount(2);
    run.Thread->SetReconnectAfter(10);
    run.Thread->SetHonorRetryAfter(true);
    const auto started = std::chrono::steady_clock::now();
    run.Run();
    EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
    EXPECT_EQ(run.Thread->RetryAfter(), 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
    EXPECT_TRUE(run.Written(0, size) == FileContent(size));
  }
  // 86400 seconds is more than the cap. When honoured, RetryAfter is clamped to MaxRetryAfter;
  // otherwise it stays -1, and the 503 remains the error code.
  for (const bool honour : {true, false}) {
    TRangeRun run(Scripted().Url("/busy.bin", Reply()
                                                  .Size(size)
                                                  .Busy(1)
                                                  .Header("Retry-After", "86400")
                                                  .Key(honour ? "long-on" : "long-off")),
                  size, 0, size);
    run.Thread->SetTryCount(1);
    run.Thread->SetHonorRetryAfter(honour);
    run.Run();
    EXPECT_EQ(run.Thread->Status(), psFailed);
    EXPECT_EQ(run.Thread->LastErrorCode(), 503);
    EXPECT_EQ(run.Thread->RetryAfter(), honour ? TclCustomThreader::MaxRetryAfter : -1);
  }
}

// With a request size, a range is fetched by consecutive requests for exactly their bytes on
// one kept connection, each following the last without gap. An answer that ignores the range
// (200 from byte 0) brings the whole resource in one request; a server that sends shorter
// parts than asked is asked for the rest in the next request, without a failed attempt.
TEST_F(DownLoadThreader, BoundedRequestsFetchTheRangeInPartsOnOneConnection) {
  // With a request size of 32768, the first part is bytes=1000-33767 (1000 + 32768 - 1). The
  // ignored case asks bytes=0-32767 but receives the whole resource in one request.
  const std::int64_t size = 400000;
  for (const char* key : {"parts", "parts-ignored", "parts-capped"}) {
    SCOPED_TRACE(key);
    const bool ignored = std::string(key) == "parts-ignored";
    Reply answer = Reply().Size(size).Key(key);
    if (ignored) answer.IgnoreRange();
    if (std::string(key) == "parts-capped") answer.MaxPart(20000);
    const std::int64_t pos = ignored ? 0 : 1000;
    const std::int64_t length = ignored ? size : 300000;
    TRangeRun run(Scripted().Url("/parts.bin", answer), size, pos, length);
    run.Thread->SetRequestSize(32768);
    run.Run();
    EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
    EXPECT_TRUE(run.Written(pos, length) == ContentBytes(size, pos, length));
    const auto requests = Scripted().Requests(key);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("Range").value_or(""),
              ignored ? "bytes=0-32767" : "bytes=1000-33767");
    if (ignored) {
      EXPECT_EQ(requests.size(), 1u);
      continue;
    }
    EXPECT_GT(requests.size(), 1u);
    std::int64_t next = pos;
    for (const auto& request : requests) {
      long long first = -1, last = -1;
      const std::string range = request.Header("Range").value_or("");
      ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last), 2) << range;
      EXPECT_EQ(first, next) << range;
      EXPECT_GE(last, first) << range;
      // A capped server sends at most 20000 bytes, so the next part starts at first + min(asked,
      // 20000). Otherwise it starts one past the last byte asked.
      next = std::string(key) == "parts-capped" ? first + std::min(last + 1 - first, 20000LL)
                                                : last + 1;
      EXPECT_EQ(request.connection, requests[0].connection) << range;
    }
    // The parts cover the range exactly, ending at 1000 + 300000.
    EXPECT_EQ(next, pos + length);
  }
}

// A thread that starts after the job's requests have grown without pause (a range split off
// late) starts at the size they reached; once the job has settled on a size, at that one.
TEST_F(DownLoadThreader, ALateThreadStartsAtTheJobsRequestSize) {
  // A grown size of 131072 with no settled size gives a first part of 1000..132071. A settled size
  // of 16384 wins instead, giving 1000..17383, in place of the thread's own 32768.
  const std::int64_t size = 400000;
  struct Case {
    const char* key;
    std::int64_t grown, settled;
    const char* firstRange;
  };
  for (const Case& c : {Case{"late-grown", 131072, 0, "bytes=1000-132071"},
                        Case{"late-settled", 131072, 16384, "bytes=1000-17383"}}) {
    SCOPED_TRACE(c.key);
    TclRequestSizing sizing;
    sizing.Grown = c.grown;
    sizing.Settled = c.settled;
    TRangeRun run(Scripted().Url("/late.bin", Reply().Size(size).Key(c.key)), size, 1000, 300000);
    run.Thread->SetRequestSize(32768);
    run.Thread->SetRequestSizing(&sizing);
    run.Run();
    EXPECT_EQ(run.Thread->Status(), psSuccess) << run.Thread->LastError();
    EXPECT_TRUE(run.Written(1000, 300000) == ContentBytes(size, 1000, 300000));
    const auto requests = Scripted().Requests(c.key);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("Range").value_or(""), c.firstRange);
  }
}
