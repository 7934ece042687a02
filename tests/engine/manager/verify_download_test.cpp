// Downloads checked against a digest of the file: each place a digest comes from, served by
// the test servers with the file intact and with one byte changed, in one range and in
// several, and a resumed download. Each case asserts the outcome, what is on disk and what
// the user is told.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/foundation/error_list.h"
#include "engine/manager/sidecar_cache.h"
#include "engine/verify/file_hasher.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::FileExists;
using manager_test::ServeUntil;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::Ftp;
using test_servers::Nginx;
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;
using test_servers::WriteContentFile;
using test_servers::WriteTextFile;

// Above the size from which published lists are probed.
constexpr std::uint64_t FileSize = 1536 * 1024;

// Hashes the whole string in one Update and returns the finished digest; the published values and
// the expected values in the checks are both built here, so they agree on the hasher.
TDigest DigestOf(TDigestAlgorithm AAlgorithm, const std::string& AData) {
  TFileHasher hasher(AAlgorithm);
  hasher.Update(AData.data(), AData.size());
  return hasher.Finish();
}

// The served content with one byte changed: a digest of it never matches what is served.
std::string Tampered(const std::string& AData) {
  // The copy keeps the caller's string intact, since FileContent returns a shared reference that
  // other cases and checks still read.
  std::string data = AData;
  // Flips the lowest bit of the middle byte; for FileSize (1572864 bytes) that is index 786432,
  // inside the range a three-range download gives its second thread.
  data[data.size() / 2] ^= 0x01;
  return data;
}

// Each member is one place a digest can come from; its integer value goes into the file names of
// EachSourceIntactAndTamperedInOneRangeAndSeveral, so the values must stay distinct.
enum TSource {
  srReprDigest,
  srContentDigest,
  srDigest,
  srGoogHash,
  srAmzSha256,
  srSidecar,
  srSumsList,
  srUser,
};

struct TSourceCase {
  TSource Source;
  const char* Name;            // for the trace
  TDigestAlgorithm Algorithm;  // the one checked
  const char* Shown;           // the source the user is told
};

// Every row is run intact and tampered, in one range and in three; Shown is the text that must
// appear in both the success text and the mismatch error.
const TSourceCase SourceCases[] = {
    {srReprDigest, "Repr-Digest", TDigestAlgorithm::Sha256, "Repr-Digest"},
    {srContentDigest, "Content-Digest", TDigestAlgorithm::Sha512, "Content-Digest"},
    {srDigest, "Digest", TDigestAlgorithm::Sha256, "Digest"},
    // md5 is the stronger of the two it gives
    {srGoogHash, "x-goog-hash", TDigestAlgorithm::Md5, "x-goog-hash"},
    {srAmzSha256, "x-amz-checksum-sha256", TDigestAlgorithm::Sha256, "x-amz-checksum-sha256"},
    {srSidecar, "sidecar", TDigestAlgorithm::Sha256, "data.bin.sha256"},
    {srSumsList, "SHA256SUMS", TDigestAlgorithm::Sha256, "SHA256SUMS"},
    {srUser, "user", TDigestAlgorithm::Sha256, "user"},
};

class VerifyDownloadTest : public DownloaderTest {
 protected:
  // Every test of the fixture downloads with verification on; a downloader replaced within a test
  // has it set again, as the resumed case does.
  void SetUp() override {
    DownloaderTest::SetUp();
    FDownLoader->SetVerifyDigests(true);
  }

  // A URL serving FileContent(FileSize) whose published digest (from ACase's source) is of
  // the content, or of the content with one byte changed when ATampered; sets the item's
  // user digest for that source. AName keeps the files of each case apart.
  std::string Serve(const TSourceCase& ACase, bool ATampered, const std::string& AName,
                    std::string& AUserDigest) {
    const std::string& content = FileContent(FileSize);
    // Only the published digest is altered; the bytes served are always the intact content, so a
    // tampered case always ends in a mismatch.
    const std::string digested = ATampered ? Tampered(content) : content;
    const auto b64 = [&](TDigestAlgorithm AAlgorithm) {
      return DigestOf(AAlgorithm, digested).Base64();
    };
    const auto hex = [&](TDigestAlgorithm AAlgorithm) {
      return DigestOf(AAlgorithm, digested).Hex();
    };
    // Key(AName) files the scripted server's requests under the case's name, which Reset(name) and
    // Requests(name) use to look at one case alone.
    Reply reply = Reply().Size(FileSize).Key(AName);
    // Header sources are served by the scripted server with the digest in a response header; the
    // other three need real files on nginx.
    switch (ACase.Source) {
      case srReprDigest:
        return Scripted().Url(
            "/" + AName,
            reply.Header("Repr-Digest", "sha-256=:" + b64(TDigestAlgorithm::Sha256) + ":"));
      case srContentDigest:
        return Scripted().Url(
            "/" + AName,
            reply.Header("Content-Digest", "sha-512=:" + b64(TDigestAlgorithm::Sha512) + ":"));
      case srDigest:
        return Scripted().Url("/" + AName,
                              reply.Header("Digest", "SHA-256=" + b64(TDigestAlgorithm::Sha256)));
      // The header carries two values; the table expects md5 to be the one checked and reported.
      case srGoogHash:
        return Scripted().Url(
            "/" + AName, reply.Header("x-goog-hash", "crc32c=" + b64(TDigestAlgorithm::Crc32c) +
                                                         ", md5=" + b64(TDigestAlgorithm::Md5)));
      case srAmzSha256:
        return Scripted().Url("/" + AName,
                              reply.Header("x-amz-checksum-sha256", b64(TDigestAlgorithm::Sha256)));
      // These three share one folder per case, holding data.bin and, for two of them, a list
      // beside it.
      case srSidecar:
      case srSumsList:
      case srUser: {
        // nginx serves a folder of the case's own: the file and the list beside it.
        const std::string folder = Nginx().FilesDir() + "/" + AName;
        ::mkdir(folder.c_str(), 0755);
        WriteContentFile(folder + "/data.bin", FileSize, FileSize);
        // One line in sha256sum form: the hex digest, two spaces, the file name.
        const std::string line = hex(TDigestAlgorithm::Sha256) + "  data.bin\n";
        if (ACase.Source == srSidecar) WriteTextFile(folder + "/data.bin.sha256", line);
        if (ACase.Source == srSumsList) {
          // An entry for another file comes first, so the list passes only if the line is found by
          // the file's name rather than by its position.
          WriteTextFile(folder + "/SHA256SUMS", Sha256Hex("other") + "  other.bin\n" + line);
        }
        // The user source writes no list, so only this value can verify the file; it uses the
        // lower-case "sha-256=" hex form.
        if (ACase.Source == srUser) AUserDigest = "sha-256=" + hex(TDigestAlgorithm::Sha256);
        return Nginx().HttpUrl("/files/" + AName + "/data.bin");
      }
    }
    // Reached only for a TSource value outside the cases above; an empty URL then fails the case.
    return {};
  }

  // The job failed for the digest: the error names the algorithm, the source and both
  // values, never the file; nothing of the data is left.
  void ExpectMismatch(TclDownLoadItem* AItem, const std::string& AAlgorithm,
                      const std::string& ASource, const std::string& AExpectedHex) {
    const std::string error = ErrorText(AItem);
    EXPECT_EQ(AItem->LastStatus(), psFailed) << error;
    EXPECT_EQ(AItem->VerifyState(), vsMismatch);
    EXPECT_NE(error.find(AAlgorithm + " digest from " + ASource), std::string::npos) << error;
    EXPECT_NE(error.find("expected " + AExpectedHex), std::string::npos) << error;
    EXPECT_NE(error.find("got "), std::string::npos) << error;
    // The file's local path must not appear anywhere in the error text.
    EXPECT_EQ(error.find(AItem->LocalFile()), std::string::npos) << error;
    EXPECT_FALSE(FileExists(AItem->LocalFile()));
    EXPECT_FALSE(FileExists(AItem->PartialFile()));
    EXPECT_FALSE(FileExists(AItem->ResumeRecordFile()));
    // A failed check leaves no "verified" text behind for the user.
    EXPECT_TRUE(AItem->VerifyText().empty());
  }
};

// 8 sources × intact/tampered × 1 or 3 ranges gives 32 downloads; Repr-Digest intact in one range,
// for example, is named "v-0-ok-1".
TEST_F(VerifyDownloadTest, EachSourceIntactAndTamperedInOneRangeAndSeveral) {
  for (const TSourceCase& source : SourceCases) {
    for (const bool tampered : {false, true}) {
      for (const int threads : {1, 3}) {
        const std::string name = std::string("v-") + std::to_string(source.Source) +
                                 (tampered ? "-bad-" : "-ok-") + std::to_string(threads);
        SCOPED_TRACE(std::string(source.Name) + (tampered ? " tampered, " : " intact, ") +
                     std::to_string(threads) + " ranges");
        std::string userDigest;
        const std::string url = Serve(source, tampered, name, userDigest);
        TclDownLoadItem* item = AddItem(url, threads);
        item->SetLocalFile(InFolder(name + ".bin"));
        item->SetUserDigest(userDigest);
        item->Start(false);
        const std::string algorithm = DigestAlgorithmName(source.Algorithm);
        if (tampered) {
          // The expected value is the digest that was published, which is of the tampered bytes;
          // the downloaded intact data hashes to something else.
          ExpectMismatch(item, algorithm, source.Shown,
                         DigestOf(source.Algorithm, Tampered(FileContent(FileSize))).Hex());
        } else {
          EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
          EXPECT_EQ(item->VerifyState(), vsVerified);
          EXPECT_EQ(item->VerifyText(), "verified " + algorithm + " (" + source.Shown + ")");
          EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(FileSize)));
          EXPECT_FALSE(FileExists(item->PartialFile()));
          // The verified download still holds as many ranges as were asked for.
          EXPECT_EQ(item->ResourceState()->Count(), threads);
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(VerifyDownloadTest, ResumedDownloadHashesItsPartialFileFirst) {
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "intact");
    const std::string name = tampered ? "resumed-bad" : "resumed-ok";
    const std::string& content = FileContent(FileSize);
    const TDigest digest =
        DigestOf(TDigestAlgorithm::Sha256, tampered ? Tampered(content) : content);
    const std::string url =
        Scripted().Url("/" + name, Reply().Size(FileSize).Key(name).Trickle(16384, 5).Header(
                                       "Repr-Digest", "sha-256=:" + digest.Base64() + ":"));
    FDownLoader->SetResumeDownloads(true);
    TclDownLoadItem* item = AddItem(url, 2);
    item->SetLocalFile(InFolder(name + ".bin"));
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem*, const char*,
                                          int) {
      // Stops the first run once the two ranges hold 300000 bytes together, leaving a partial file
      // and its record.
      if (item->ResourceState()->BytesProceed() >= 300000) item->Stop();
    });
    item->Start(false);
    ASSERT_EQ(item->LastStatus(), psTerminated) << ErrorText(item);
    ASSERT_TRUE(FileExists(item->ResumeRecordFile()));

    // A new process of the program continues from the record.
    NewDownLoader();
    FDownLoader->SetVerifyDigests(true);
    FDownLoader->SetResumeDownloads(true);
    // Clears only this case's request log, so the scan below sees the second run's requests alone.
    Scripted().Reset(name);
    item = AddItem(url, 2);
    item->SetLocalFile(InFolder(name + ".bin"));
    item->Start(false);
    bool resumed = false;
    for (const auto& request : Scripted().Requests(name)) {
      const auto range = request.Header("Range");
      // A range starting at 0 would also come from a fresh download; any other start proves that
      // held bytes were kept and continued.
      if (range && range->rfind("bytes=0-", 0) != 0) resumed = true;
    }
    EXPECT_TRUE(resumed);
    if (tampered) {
      // The mismatch is found even though part of the data was hashed from the partial file
      // written by the first run.
      ExpectMismatch(item, "sha-256", "Repr-Digest", digest.Hex());
      // Nothing is held: the next start fetches the file anew.
      EXPECT_EQ(item->ResourceState()->Count(), 0);
    } else {
      EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
      EXPECT_EQ(item->VerifyText(), "verified sha-256 (Repr-Digest)");
      EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(content));
    }
  }
}

TEST_F(VerifyDownloadTest, WithoutDigestTheJobEndsDoneAndClaimsNothing) {
  // A small file: no list is asked for. Two large files of one folder: the folder's lists
  // are asked for once.
  const std::string folder = Nginx().FilesDir() + "/plain";
  ::mkdir(folder.c_str(), 0755);
  WriteContentFile(folder + "/small.bin", 20000, 20000);
  WriteContentFile(folder + "/big1.bin", FileSize, FileSize);
  WriteContentFile(folder + "/big2.bin", FileSize, FileSize);
  // The log is shared by all tests and runs; counting starts after its present end.
  const std::size_t logStart = Nginx().AccessLog().size();
  for (const char* file : {"small.bin", "big1.bin", "big2.bin"}) {
    SCOPED_TRACE(file);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl(std::string("/files/plain/") + file), 3);
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(item->VerifyState(), vsNone);
    EXPECT_EQ(item->VerifyText(), "");
    EXPECT_TRUE(FileExists(item->LocalFile()));
  }
  // The counts read the log only after nginx has logged the request for big2's md5 list.
  ASSERT_TRUE(Nginx().WaitForAccessLog("/files/plain/big2.bin.md5"));
  const std::string log = Nginx().AccessLog().substr(logStart);
  const auto count = [&](const std::string& AText) {
    std::size_t n = 0;
    // Counts every occurrence, stepping one character past each hit so no match is skipped.
    for (std::size_t at = log.find(AText); at != std::string::npos; at = log.find(AText, at + 1)) {
      ++n;
    }
    return n;
  };
  // No list named after the small file is asked for, whatever its extension.
  EXPECT_EQ(count("/small.bin."), 0u);
  // The trailing space matches the exact path as followed in the log line, so longer names sharing
  // the prefix do not count.
  EXPECT_EQ(count("/big1.bin.sha256 "), 1u);
  EXPECT_EQ(count("/big2.bin.sha256 "), 1u);
  // The folder's lists are asked for once although two large files live in it.
  EXPECT_EQ(count("/plain/SHA256SUMS "), 1u);
  EXPECT_EQ(count("/plain/SHA512SUMS "), 1u);
  EXPECT_EQ(count("/plain/sha256sums.txt "), 1u);
}

TEST_F(VerifyDownloadTest, TheUsersDigestDecidesAndADisagreementIsNoted) {
  const std::string& content = FileContent(FileSize);
  struct TCase {
    bool UserRight;
    TclProcessStatus Status;
  };
  for (const TCase& c : {TCase{true, psSuccess}, TCase{false, psFailed}}) {
    SCOPED_TRACE(c.UserRight ? "user right" : "server right");
    const TDigest right = DigestOf(TDigestAlgorithm::Sha256, content);
    const TDigest wrong = DigestOf(TDigestAlgorithm::Sha256, Tampered(content));
    // Server and user publish opposite digests: one of the content, one of the tampered content.
    const TDigest& server = c.UserRight ? wrong : right;
    const TDigest& user = c.UserRight ? right : wrong;
    const std::string name = c.UserRight ? "user-right" : "server-right";
    TclDownLoadItem* item =
        AddItem(Scripted().Url("/" + name, Reply().Size(FileSize).Key(name).Header(
                                               "Repr-Digest", "sha-256=:" + server.Base64() + ":")),
                1);
    item->SetLocalFile(InFolder(name + ".bin"));
    // The upper-case "SHA256=" form is given here, unlike the "sha-256=" form of the other cases.
    item->SetUserDigest("SHA256=" + user.Hex());
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), c.Status) << ErrorText(item);
    // Whichever side is right, the disagreement is recorded as exactly one note naming the
    // server's value.
    ASSERT_EQ(item->VerifyNotes().size(), 1u);
    EXPECT_NE(item->VerifyNotes()[0].find("Repr-Digest (" + server.Hex() + ") differs"),
              std::string::npos)
        << item->VerifyNotes()[0];
    if (c.UserRight) {
      EXPECT_EQ(item->VerifyText(), "verified sha-256 (user)");
    } else {
      // The failure names the user as source and the user's value as expected, since the user's
      // digest is the one that decides.
      ExpectMismatch(item, "sha-256", "user", user.Hex());
    }
  }
}

TEST_F(VerifyDownloadTest, CompressedTransferIsCheckedAsTheDecodedFile) {
  // The user's digest is of the file as saved, so the decoded file is checked before it
  // takes its name.
  const std::string& text = test_servers::NginxServer::GzipText();
  const TDigest right = DigestOf(TDigestAlgorithm::Sha256, text);
  const TDigest wrong = DigestOf(TDigestAlgorithm::Sha256, Tampered(text));
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "intact");
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/gzip/text.txt"), 1);
    item->SetLocalFile(InFolder(tampered ? "bad.txt" : "good.txt"));
    item->SetUserDigest("sha-256=" + (tampered ? wrong : right).Hex());
    item->Start(false);
    // Without a compressed transfer this case would not check decoding, so it stops here.
    ASSERT_TRUE(item->ResourceInfo() && item->ResourceInfo()->Compressed());
    if (tampered) {
      ExpectMismatch(item, "sha-256", "user", wrong.Hex());
    } else {
      EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
      EXPECT_EQ(item->VerifyText(), "verified sha-256 (user)");
      // The saved file is the decoded text, the very bytes the user's digest was made from.
      EXPECT_EQ(test_servers::ReadWholeFile(item->LocalFile()), text);
    }
  }
}

TEST_F(VerifyDownloadTest, FtpAndUnknownSizeAreChecked) {
  const std::string& content = FileContent(FileSize);
  const TDigest digest = DigestOf(TDigestAlgorithm::Sha256, content);
  const std::string ftpPath = Ftp().AddFile("verify/data.bin", FileSize);
  // The sidecar uses the " *name" binary-mode form of a checksum line, with one space and an
  // asterisk.
  WriteTextFile(Ftp().RootDir() + "/verify/data.bin.sha256", digest.Hex() + " *data.bin\n");
  struct TCase {
    const char* Name;
    std::string URL;
    const char* Text;
  };
  const TCase cases[] = {
      {"ftp", Ftp().Url(ftpPath), "verified sha-256 (data.bin.sha256)"},
      {"unknown size",
       Scripted().Url("/unsized", Reply()
                                      .Size(FileSize)
                                      .Omit("Content-Length")
                                      .Header("Repr-Digest", "sha-256=:" + digest.Base64() + ":")),
       "verified sha-256 (Repr-Digest)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TclDownLoadItem* item = AddItem(c.URL, 3);
    item->SetLocalFile(InFolder(std::string(c.Name) + ".bin"));
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(item->VerifyText(), c.Text);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(content));
  }
}

}  // namespace

namespace {

// A server that refuses a list (busy, or at the most connections it allows a client) is asked
// for no other list in the run; lists of another server still are.
TEST(SidecarCache, AServerThatRefusesAListIsAskedForNoOther) {
  // Both a 503 and a 429 count as a refusal.
  for (const int refusal : {503, 429}) {
    SCOPED_TRACE(refusal);
    Scripted().Reset();
    TclSidecarCache cache;
    cache.SetTimeOut(5000);
    // The server refuses the first list; the cache records the refusal for that server.
    EXPECT_FALSE(cache.Get(Scripted().Url("/files/a.bin.sha256", Reply().Status(refusal))));
    EXPECT_FALSE(cache.Get(Scripted().Url("/files/SHA256SUMS", Reply().Size(100))));
    // Only the refused request reached the server: the SHA256SUMS request was never sent.
    EXPECT_EQ(Scripted().Requests().size(), 1u);
    // Not refused: a 404 leaves the server's other lists to be asked for.
    TclSidecarCache other;
    other.SetTimeOut(5000);
    Scripted().Reset();
    EXPECT_FALSE(other.Get(Scripted().Url("/files/a.bin.sha256", Reply().Status(404))));
    // After a 404 the same server is still asked, and a served list is returned.
    EXPECT_TRUE(other.Get(Scripted().Url("/files/SHA256SUMS", Reply().Size(100))));
    EXPECT_EQ(Scripted().Requests().size(), 2u);
  }
}

}  // namespace
