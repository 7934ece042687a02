#include "cli/cli_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli/link_file.h"
#include "cli/progress_display.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "engine/verify/digest.h"
#include "platform/internet/cookie_file.h"
#include "support/test_servers.h"
#include "support/user_store_sandbox.h"

using namespace test_servers;
namespace fs = std::filesystem;

namespace {

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() /
              ("quillet-cli-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
    FLog = std::tmpfile();
    FEnv.Out = FLog;
    FEnv.Err = FLog;
    FEnv.GetEnv = [this](const char* name) {
      auto it = FVars.find(name);
      return it == FVars.end() ? std::string() : it->second;
    };
    FEnv.DefaultOutputFolder = (FFolder / "default").string();
  }
  void TearDown() override {
    std::fclose(FLog);
    fs::remove_all(FFolder);
  }

  int Run(std::vector<std::string> AArgs) {
    TCliParseResult parsed = ParseCliOptions(AArgs);
    EXPECT_EQ(parsed.Error, "");
    return RunCli(parsed.Options, FEnv);
  }

  std::string Log() {
    std::fflush(FLog);
    std::rewind(FLog);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, FLog)) text.append(buf, n);
    return text;
  }

  std::string Out() const { return (FFolder / "out").string(); }
  std::string OutFile(const std::string& AName) const { return (FFolder / "out" / AName).string(); }

  fs::path FFolder;
  std::FILE* FLog = nullptr;
  TCliEnvironment FEnv;
  std::map<std::string, std::string> FVars;
};

}  // namespace

TEST_F(CliRun, DownloadsEachLinkByteExactInRanges) {
  const std::string big = std::to_string(NginxServer::kBigFileSize);
  EXPECT_EQ(Run({"-d", Out(), "-t", "5", Nginx().HttpUrl("/files/f" + big),
                 Nginx().HttpUrl("/files/f20000")}),
            CliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f" + big)), Sha256Hex(FileContent(NginxServer::kBigFileSize)));
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
}

TEST_F(CliRun, BatchFileWithGoodBlankAndBadLines) {
  const std::string list = (FFolder / "links.txt").string();
  std::ofstream(list) << Nginx().HttpUrl("/files/f20000") << "\r\n\r\n   \n"
                      << "this is not a link\n"
                      << "  " << Nginx().HttpUrl("/files/f1") << "  \n";
  EXPECT_EQ(Run({"-d", Out(), "-i", list}), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
  EXPECT_NE(Log().find("not a link"), std::string::npos) << Log();
}

TEST_F(CliRun, ExitStatusTellsFailureAndUsage) {
  EXPECT_EQ(Run({"-d", Out(), "--tries", "1", "--retry-wait", "1",
                 Nginx().HttpUrl("/files/missing"), Nginx().HttpUrl("/files/f1")}),
            CliExitFailed);
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
  // An unreadable link file is an input error.
  EXPECT_EQ(Run({"-d", Out(), "-i", (FFolder / "nothing.txt").string()}), CliExitUsage);
}

TEST_F(CliRun, ExistingFileAnswers) {
  fs::create_directories(Out());
  std::ofstream(OutFile("f20000")) << "old";
  const std::string url = Nginx().HttpUrl("/files/f20000");

  EXPECT_EQ(Run({"-d", Out(), "--if-exists", "skip", url}), CliExitFailed);
  EXPECT_EQ(fs::file_size(OutFile("f20000")), 3u);

  EXPECT_EQ(Run({"-d", Out(), "--if-exists", "rename", url}), CliExitOk) << Log();
  EXPECT_EQ(fs::file_size(OutFile("f20000")), 3u);
  EXPECT_EQ(FileSha256Hex(OutFile("f20000 (1)")), Sha256Hex(FileContent(20000)));

  EXPECT_EQ(Run({"-d", Out(), "--if-exists", "replace", url}), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
}

TEST_F(CliRun, UnnamedResourceIsSavedUnderTheUrlPathNotKeptInMemory) {
  EXPECT_EQ(Run({"-d", Out(), Nginx().HttpUrl("/files/f20000?version=2")}), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(CliFallbackFileName("http://h/"), "index.html");
  EXPECT_EQ(CliFallbackFileName("http://h/a%20b.txt?x#y"), "a b.txt");
  // An escape that would decode to a path step is kept as the literal (harmless) name.
  EXPECT_EQ(CliFallbackFileName("http://h/%2e%2e"), "%2e%2e");
  EXPECT_EQ(CliFallbackFileName("http://h/a/%2F"), "%2F");
}

TEST_F(CliRun, EveryDownloadIsSavedUnderTheOfferedOrAFallbackName) {
  // The scripted URLs carry a query, so the URL alone names no file.
  struct TCase {
    const char* Path;
    const char* Disposition;
    const char* Name;
  };
  const TCase cases[] = {
      {"/get/file.bin", "attachment; filename=\"offered.bin\"", "offered.bin"},
      {"/get/dots.bin", "attachment; filename=\"..\"", "dots.bin"},
      {"/get/dot.bin", "attachment; filename=\".\"", "dot.bin"},
      {"/get/blank.bin", "attachment; filename=\"   \"", "blank.bin"},
      {"/get/control.bin", "attachment; filename=\"a\x01b.bin\"", "control.bin"},
      {"/get/undecodable.bin", "attachment; filename*=UTF-8''%FF%FE.bin", "undecodable.bin"},
      {"/folder/", "attachment; filename=\"..\"", "index.html"},
      {"/folder2/", "attachment; filename=\"in-folder.bin\"", "in-folder.bin"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    fs::remove_all(Out());
    const std::string url =
        Scripted().Url(c.Path, Reply().Size(3000).Header("Content-Disposition", c.Disposition));
    EXPECT_EQ(Run({"-d", Out(), url}), CliExitOk) << Log();
    EXPECT_EQ(FileSha256Hex(OutFile(c.Name)), Sha256Hex(FileContent(3000)));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Out())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{c.Name});
  }
}

// Speed limits hold from a job's first byte: the body the facts request reads counts too. The
// bound allows a tenth of a second's credit for each time a limit was idle (a few per job) and
// is far below the time the bytes take at the rate.
TEST_F(CliRun, SpeedLimitsHoldFromTheFirstByte) {
  struct TCase {
    const char* Option;
    const char* Rate;
    std::int64_t BytesPerSecond;
    std::vector<std::string> Names;
    std::uint64_t Size;  // of each file
  };
  const TCase cases[] = {
      {"--limit-rate", "10k", 10240, {"limit-one"}, 20000},
      {"--max-overall-rate", "16k", 16384, {"limit-a", "limit-b", "limit-c", "limit-d"}, 8000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Option);
    std::vector<std::string> args = {"-d", Out(), c.Option, c.Rate};
    for (const std::string& name : c.Names)
      args.push_back(Nginx().HttpUrl(Nginx().AddFile(name, c.Size)));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(args), CliExitOk) << Log();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double atTheRate = static_cast<double>(c.Size * c.Names.size()) / c.BytesPerSecond;
    EXPECT_GE(seconds, atTheRate * 0.6);
    for (const std::string& name : c.Names) {
      EXPECT_EQ(FileSha256Hex(OutFile(name)), Sha256Hex(FileContent(c.Size)));
    }
  }
}

// Without a request size each range is one request for exactly its bytes: every request ends
// where another one starts, or at the resource's last byte. (The facts request, first, asks
// for everything from byte 0; its answer is read on as the first range.)
TEST_F(CliRun, EachRangeAsksForExactlyItsBytes) {
  const std::int64_t size = 1000000;
  const std::string url = Scripted().Url("/exact.bin", Reply().Size(size).Key("cli-exact"));
  EXPECT_EQ(Run({"-d", Out(), "-t", "3", "--buffer-size", "16384", "--request-size", "0", url}),
            CliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("exact.bin")), Sha256Hex(FileContent(size)));
  std::vector<std::pair<long long, long long>> ranges;
  for (const RecordedRequest& request : Scripted().Requests("cli-exact")) {
    const std::optional<std::string> range = request.Header("Range");
    if (!range) continue;
    long long first = -1, last = -1;
    const int fields = std::sscanf(range->c_str(), "bytes=%lld-%lld", &first, &last);
    // Only the facts request asks for an open range, from byte 0.
    ASSERT_EQ(fields, ranges.empty() ? 1 : 2) << *range;
    ranges.emplace_back(first, last);
  }
  // The facts request and the two ranges after the first.
  ASSERT_GE(ranges.size(), 3u);
  for (const auto& [first, last] : std::vector(ranges.begin() + 1, ranges.end())) {
    EXPECT_GT(first, 0) << "the first range's bytes were asked for again";
    const bool endsAtANeighbour = std::any_of(ranges.begin(), ranges.end(),
                                              [&](const auto& r) { return r.first == last + 1; });
    EXPECT_TRUE(last + 1 == size || endsAtANeighbour) << "bytes=" << first << "-" << last;
  }
}

TEST_F(CliRun, FolderAndFileNamesFromDirOutputAndUrlNames) {
  // The scripted URLs carry a query and the server offers its own name.
  const std::string url = Scripted().Url(
      "/get/u.bin", Reply().Size(3000).Header("Content-Disposition", "attachment; filename=s.bin"));
  const std::string here = (FFolder / "here").string();
  FEnv.CurrentFolder = here;
  struct TCase {
    std::vector<std::string> Args;
    std::string File;  // where the download must land
  };
  const TCase cases[] = {
      {{"-d", Out() + "/new/deeper"}, Out() + "/new/deeper/s.bin"},  // folders made
      {{"-d", Out(), "-o", "named.bin"}, OutFile("named.bin")},
      {{"-d", Out(), "--output", "sub/named.bin"}, OutFile("sub/named.bin")},
      {{"-d", Out(), "-o", (FFolder / "abs.bin").string()}, (FFolder / "abs.bin").string()},
      {{"-O"}, here + "/u.bin"},
      {{"-O", "-d", Out()}, OutFile("u.bin")},
      {{"-o", Out() + "/"}, OutFile("s.bin")},  // the older meaning of -o
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<std::string> args = c.Args;
    args.push_back(url);
    EXPECT_EQ(Run(args), CliExitOk) << Log();
    EXPECT_EQ(FileSha256Hex(c.File), Sha256Hex(FileContent(3000)));
    fs::remove_all(Out());
    fs::remove_all(here);
  }
}

TEST_F(CliRun, HeadersGoWithEveryRequestAndCredentialsOnlyToTheirOrigin) {
  const std::string target = Scripted().Url("/target.bin", Reply().Size(3 << 20));
  // The same server under another host name is another origin.
  std::string elsewhere = target;
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  const std::string direct = Scripted().Url("/direct.bin", Reply().Size(3 << 20));
  const std::string redirect =
      Scripted().Url("/moved.bin", Reply().Status(302).Header("Location", elsewhere));
  const std::vector<std::string> headers = {
      "--header",  "X-Token: abc",         "--header", "Authorization: Bearer s3cret",
      "--header",  "Cookie: session=1",    "-U",       "quillet-test/1",
      "--referer", "http://127.0.0.1/from"};

  std::vector<std::string> args = {"-d", Out(), "-t", "3"};
  args.insert(args.end(), headers.begin(), headers.end());
  args.push_back(direct);
  args.push_back(redirect);
  ASSERT_EQ(Run(args), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("direct.bin")), Sha256Hex(FileContent(3 << 20)));

  int directRequests = 0, moved = 0, targetRequests = 0;
  for (const RecordedRequest& request : Scripted().Requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.Header("X-Token").value_or(""), "abc");
    EXPECT_EQ(request.Header("User-Agent").value_or(""), "quillet-test/1");
    EXPECT_EQ(request.Header("Referer").value_or(""), "http://127.0.0.1/from");
    const bool toOrigin = request.target.find("/target.bin") == std::string::npos;
    EXPECT_EQ(request.Header("Authorization").has_value(), toOrigin);
    EXPECT_EQ(request.Header("Cookie").has_value(), toOrigin);
    directRequests += request.target.find("/direct.bin") != std::string::npos;
    moved += request.target.find("/moved.bin") != std::string::npos;
    targetRequests += !toOrigin;
  }
  EXPECT_GT(directRequests, 1);  // the facts request and the ranges
  EXPECT_GT(moved, 0);
  EXPECT_GT(targetRequests, 0);
}

// AUrl with its host 127.0.0.1 replaced by AHost (curl takes any *.localhost as loopback).
std::string OnHost(std::string AUrl, const std::string& AHost) {
  return AUrl.replace(AUrl.find("127.0.0.1"), 9, AHost);
}

TEST_F(CliRun, CookiesFileIsSentWhereEachCookieMatchesAndSavedWithTheServersCookies) {
  // The process keeps one cookie store: the cookie this test's server sets is forgotten first
  // (an expired namesake removes it), so a repeated run starts as the first did.
  ImportInternetCookies({{"localhost", false, "/", false, true, 1, "fresh", ""}});
  const std::string cookies = (FFolder / "cookies.txt").string();
  const std::string saved = (FFolder / "saved.txt").string();
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n\n"
                         << "localhost\tFALSE\t/\tFALSE\t0\thost_only\t1\n"
                         << ".localhost\tTRUE\t/\tFALSE\t0\twide\t2\n"
                         << "localhost\tFALSE\t/c/\tFALSE\t4102444800\tin_path\t3\r\n"
                         << "localhost\tFALSE\t/\tTRUE\t0\tsecure_only\t4\n"
                         << "localhost\tFALSE\t/\tFALSE\t1000\texpired\t5\n"
                         << "#HttpOnly_localhost\tFALSE\t/\tFALSE\t0\thttp_only\t6\n"
                         << "127.0.0.1\tFALSE\t/\tFALSE\t0\taddress\t7\n"
                         << "localhost\tFALSE\t/\tFALSE\tsoon\tbroken\tsecret-value\n";
  const std::string inPath =
      OnHost(Scripted().Url("/c/in.bin",
                            Reply().Size(1000).Header("Set-Cookie", "fresh=8; Path=/; HttpOnly")),
             "localhost");
  const std::string sub = OnHost(Scripted().Url("/sub.bin", Reply().Size(1000)), "a.localhost");
  // A redirect from the address to localhost: each hop gets only its own host's cookies.
  const std::string target = OnHost(Scripted().Url("/target.bin", Reply().Size(1000)), "localhost");
  const std::string moved =
      Scripted().Url("/moved.bin", Reply().Status(302).Header("Location", target));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Run({"-d", Out(), "-j", "1", "--load-cookies", cookies, "--save-cookies", saved, inPath,
                 sub, moved}),
            CliExitOk)
      << Log();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find(cookies + " line 10: skipped, expiry is not a number"), std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("secret-value"), std::string::npos);

  std::map<std::string, std::set<std::string>> sent;  // path -> cookies of its requests
  for (const RecordedRequest& request : Scripted().Requests()) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string header = request.Header("Cookie").value_or("");
    sent[path].insert(header);
  }
  EXPECT_EQ(sent["/c/in.bin"],
            (std::set<std::string>{"in_path=3; host_only=1; wide=2; http_only=6"}));
  EXPECT_EQ(sent["/sub.bin"], (std::set<std::string>{"wide=2"}));
  EXPECT_EQ(sent["/moved.bin"], (std::set<std::string>{"address=7"}));
  // The cookie the first download's server set goes along from then on.
  EXPECT_EQ(sent["/target.bin"],
            (std::set<std::string>{"host_only=1; wide=2; http_only=6; fresh=8"}));

  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(saved);
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.insert(line);
    if (line.rfind("#HttpOnly_", 0) == 0) lines.insert(line);
  }
  EXPECT_EQ(lines, (std::set<std::string>{
                       "localhost\tFALSE\t/\tFALSE\t0\thost_only\t1",
                       ".localhost\tTRUE\t/\tFALSE\t0\twide\t2",
                       "localhost\tFALSE\t/c/\tFALSE\t4102444800\tin_path\t3",
                       "localhost\tFALSE\t/\tTRUE\t0\tsecure_only\t4",
                       "#HttpOnly_localhost\tFALSE\t/\tFALSE\t0\thttp_only\t6",
                       "127.0.0.1\tFALSE\t/\tFALSE\t0\taddress\t7",
                       "#HttpOnly_localhost\tFALSE\t/\tFALSE\t0\tfresh\t8",
                   }));
}

// The access log lines of AUri's requests (its query left out of the match).
std::vector<std::string> LoggedRequests(const std::string& AUri) {
  std::vector<std::string> lines;
  std::istringstream log(Nginx().AccessLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find(" " + AUri) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

int Refusals(const std::vector<std::string>& ALines) {
  return static_cast<int>(std::count_if(ALines.begin(), ALines.end(), [](const std::string& l) {
    return l.find(" 503 ") != std::string::npos;
  }));
}

TEST_F(CliRun, ServerLimitIsRememberedSoLaterJobsSpendNoRefusals) {
  TUserStoreSandbox store;
  // nginx serves two connections per client there at 64 KiB/s each; of the four ranges of
  // 128 KiB that start together, those beyond two are refused.
  const std::string first = Nginx().AddFile("limit-a.bin", 524288);
  const std::string second = Nginx().AddFile("limit-b.bin", 524288);
  const std::string third = Nginx().AddFile("limit-c.bin", 524288);
  auto url = [](const std::string& APath) {
    return Nginx().HttpUrl("/limited/" + APath.substr(APath.rfind('/') + 1));
  };
  const std::vector<std::string> options = {"-d", Out(),           "-t",   "4", "-j",
                                            "1",  "--buffer-size", "16384"};
  std::vector<std::string> args = options;
  args.push_back(url(first));
  args.push_back(url(second));
  ASSERT_EQ(Run(args), CliExitOk) << Log();
  ASSERT_TRUE(Nginx().WaitForAccessLog("/limited/limit-b.bin"));
  EXPECT_GT(Refusals(LoggedRequests("/limited/limit-a.bin")), 0) << Nginx().AccessLog();
  // The next job of the run opens as many as worked.
  EXPECT_EQ(Refusals(LoggedRequests("/limited/limit-b.bin")), 0) << Nginx().AccessLog();
  EXPECT_GT(LoggedRequests("/limited/limit-b.bin").size(), 1u);

  // A later run reads the note from the per-user store, and --info shows it.
  args = options;
  args.push_back(url(third));
  ASSERT_EQ(Run(args), CliExitOk) << Log();
  ASSERT_TRUE(Nginx().WaitForAccessLog("/limited/limit-c.bin"));
  EXPECT_EQ(Refusals(LoggedRequests("/limited/limit-c.bin")), 0) << Nginx().AccessLog();
  EXPECT_EQ(Run({"--info", url(third)}), CliExitOk);
  EXPECT_NE(Log().find("Connections: at most "), std::string::npos) << Log();
  for (const auto& file : {OutFile("limit-a.bin"), OutFile("limit-b.bin"), OutFile("limit-c.bin")})
    EXPECT_EQ(FileSha256Hex(file), Sha256Hex(FileContent(524288))) << file;
}

// Each line of AFile parsed by python3's json module, as "event job field..." (tab-separated:
// started: file size; progress: bytes size; done: path size; failed: error message), or
// "invalid: LINE" for a line that is not one JSON object.
std::vector<std::string> ParsedJsonLines(const std::string& AFile) {
  const std::string command =
      "python3 -c '\n"
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
      "    try:\n"
      "        o = json.loads(line)\n"
      "        assert isinstance(o, dict) and line.endswith(\"\\n\")\n"
      "    except Exception:\n"
      "        print(\"invalid: \" + line.strip()); continue\n"
      "    keys = {\"started\": (\"file\", \"size\"), \"progress\": (\"bytes\", \"size\"),\n"
      "            \"done\": (\"path\", \"size\"), \"failed\": (\"error\", \"message\")}\n"
      "    fields = [o[\"event\"], o[\"job\"]] + [o[k] for k in keys.get(o[\"event\"], ())]\n"
      "    print(\"\\t\".join(str(f) for f in fields))\n"
      "' " +
      AFile;
  std::vector<std::string> lines;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  ::pclose(pipe);
  return lines;
}

TEST_F(CliRun, JsonWritesOneParsableObjectPerEventAndNothingElse) {
  const std::string json = (FFolder / "events.json").string();
  FEnv.Out = std::fopen(json.c_str(), "w");
  ASSERT_NE(FEnv.Out, nullptr);
  // A name with a quote and a letter beyond ASCII, to be escaped and kept.
  const std::string odd =
      Scripted().Url("/get/odd.bin",
                     Reply().Size(3000).Header("Content-Disposition",
                                               "attachment; filename*=UTF-8''%22caf%C3%A9%22.bin"));
  const int code =
      Run({"--json", "-d", Out(), "-t", "1", "--tries", "1",
           Nginx().HttpUrl("/slow/f20000?rate=10000"), odd, Nginx().HttpUrl("/files/missing")});
  std::fclose(FEnv.Out);
  EXPECT_EQ(code, CliExitFailed);

  std::map<std::string, std::vector<std::string>> byEvent;
  for (const std::string& line : ParsedJsonLines(json)) {
    EXPECT_EQ(line.rfind("invalid", 0), std::string::npos) << line;
    byEvent[line.substr(0, line.find('\t'))].push_back(line);
  }
  EXPECT_EQ(byEvent["started"].size(), 2u) << Log();  // the missing file has no facts
  EXPECT_GE(byEvent["progress"].size(), 1u);
  EXPECT_EQ(byEvent["done"],
            (std::vector<std::string>{"done\t1\t" + OutFile("f20000") + "\t20000",
                                      "done\t2\t" + OutFile("\"caf\xC3\xA9\".bin") + "\t3000"}));
  ASSERT_EQ(byEvent["failed"].size(), 1u);
  EXPECT_EQ(byEvent["failed"][0].rfind("failed\t3\t", 0), 0u) << byEvent["failed"][0];
  EXPECT_NE(byEvent["failed"][0].find("404"), std::string::npos) << byEvent["failed"][0];
}

TEST_F(CliRun, LinkFileOptionsApplyToTheirLinkOnly) {
  const std::string plain = Scripted().Url("/get/plain.bin", Reply().Size(3000));
  const std::string named = Scripted().Url("/get/named.bin", Reply().Size(3000));
  const std::string offered = Scripted().Url(
      "/get/offered.bin",
      Reply().Size(3000).Header("Content-Disposition", "attachment; filename=server.bin"));
  const std::string elsewhere = (FFolder / "elsewhere").string();
  const std::string list = (FFolder / "links.txt").string();
  std::ofstream(list) << plain << "\n"
                      << named << "\n  out=mine.bin\n  dir=sub\n  header=X-Only: named\n"
                      << "  referer=http://127.0.0.1/page\n"
                      << offered << "\n  dir=" << elsewhere << "\n  colour=blue\n";
  EXPECT_EQ(Run({"-d", Out(), "--header", "X-All: 1", "-i", list}), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("plain.bin")), Sha256Hex(FileContent(3000)));
  EXPECT_EQ(FileSha256Hex(OutFile("sub/mine.bin")), Sha256Hex(FileContent(3000)));
  EXPECT_EQ(FileSha256Hex(elsewhere + "/server.bin"), Sha256Hex(FileContent(3000)));
  EXPECT_NE(Log().find("unknown option \"colour\""), std::string::npos) << Log();

  for (const RecordedRequest& request : Scripted().Requests()) {
    SCOPED_TRACE(request.target);
    const bool isNamed = request.target.find("/named.bin") != std::string::npos;
    EXPECT_EQ(request.Header("X-All").value_or(""), "1");
    EXPECT_EQ(request.Header("X-Only").has_value(), isNamed);
    EXPECT_EQ(request.Header("Referer").has_value(), isNamed);
  }
}

TEST_F(CliRun, UnsupportedSchemeFailsAndSavesNothing) {
  for (const char* url : {"gopher://127.0.0.1:1/x.bin", "ftps://127.0.0.1:1/x.bin"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Run({"-d", Out(), "--tries", "1", url}), CliExitFailed);
    EXPECT_FALSE(fs::exists(Out()) && !fs::is_empty(Out()));
  }
}

TEST_F(CliRun, InterruptStopsEveryJobAndExits130) {
  std::atomic<bool> stop{false};
  FEnv.StopRequested = &stop;
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop = true;
  });
  int code = Run({"-d", Out(), "-t", "2", Nginx().HttpUrl("/slow/f20000?rate=2000")});
  interrupter.join();
  EXPECT_EQ(code, CliExitInterrupted) << Log();
}

TEST_F(CliRun, InfoPrintsFactsAndPreviewWithoutSavingAFile) {
  EXPECT_EQ(Run({"-d", Out(), "--info", Nginx().HttpUrl("/gzip/text.txt")}), CliExitOk) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Size: "), std::string::npos) << log;
  EXPECT_NE(log.find("Preview:"), std::string::npos) << log;
  EXPECT_NE(log.find(NginxServer::GzipText().substr(0, 20)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(OutFile("text.txt")));
}

TEST_F(CliRun, PasswordsComeFromTheEnvironmentNeverFromOptions) {
  FVars["QUILLET_PASSWORD"] = NginxServer::kPassword;
  EXPECT_EQ(Run({"-d", Out(), "-u", NginxServer::kUser, Nginx().HttpUrl("/auth/f20000")}),
            CliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(Log().find(NginxServer::kPassword), std::string::npos);
}

TEST_F(CliRun, StoredJobListIsSharedWithTheWindow) {
  TUserStoreSandbox store;
  EXPECT_EQ(Run({"--list"}), CliExitOk);
  EXPECT_NE(Log().find("No stored jobs"), std::string::npos);

  EXPECT_EQ(
      Run({"--add", "-d", Out(), Nginx().HttpUrl("/files/f20000"), Nginx().HttpUrl("/files/f1")}),
      CliExitOk);
  EXPECT_FALSE(fs::exists(OutFile("f20000")));  // added, not downloaded
  EXPECT_EQ(Run({"--list"}), CliExitOk);
  EXPECT_NE(Log().find("/files/f20000"), std::string::npos) << Log();
  EXPECT_NE(Log().find("\tReady\n"), std::string::npos) << Log();

  // A plain run does not touch the store, and its settings are not kept without --save-settings.
  EXPECT_EQ(Run({"-d", (FFolder / "elsewhere").string(), Nginx().HttpUrl("/files/f1")}), CliExitOk);
  EXPECT_EQ(Run({"--run-saved"}), CliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
  // The list shows each job's last result as the store keeps it (the window stores it).
  {
    TclMultiDownLoader stored(nullptr);
    ReadRegistry(&stored, QuilletRegistryPath);
    ASSERT_EQ(stored.DownLoadList()->Count(), 2);
    stored.DownLoadList()->Items(0)->RestoreFinishedStatus(psSuccess);
    stored.DownLoadList()->Items(0)->RestoreFinishedSize(20000);
    stored.DownLoadList()->Items(1)->RestoreFinishedStatus(psFailed);
    stored.DownLoadList()->Items(1)->RestoreFinishedError("HTTP 404 Not Found");
    WriteRegistry(&stored, QuilletRegistryPath);
  }
  EXPECT_EQ(Run({"--list"}), CliExitOk);
  EXPECT_NE(Log().find("\tDone " + CliFormatSize(20000) + "\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("\tFailed: HTTP 404 Not Found\n"), std::string::npos) << Log();
}

TEST_F(CliRun, ChecksumsDecideDoneAndTheUserIsToldWhatWasChecked) {
  const std::string right = "sha-256=" + Sha256Hex(FileContent(20000));
  const std::string wrong = "sha-256=" + Sha256Hex("something else");
  const std::string url = Nginx().HttpUrl("/files/f20000");
  const std::string list = (FFolder / "links.txt").string();
  std::ofstream(list) << url << "\n  checksum=" << right << "\n";
  // A Metalink document gives the hashes of a file by its name.
  const auto metalink = [this](const std::string& AName, const std::string& AHex) {
    const std::string path = (FFolder / AName).string();
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
                           "  <file name=\"f20000\"><size>20000</size>\n"
                           "    <hash type=\"sha-256\">"
                        << AHex << "</hash></file>\n</metalink>\n";
    return path;
  };
  const std::string goodMeta = metalink("good.meta4", right.substr(8));
  const std::string badMeta = metalink("bad.meta4", wrong.substr(8));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    std::vector<std::string> Told;
    bool Saved;
  };
  const TCase cases[] = {
      {"matching",
       {"--checksum", right, url},
       CliExitOk,
       {"f20000: Done, verified sha-256 (user) (19.53 KiB in "},
       true},
      {"not matching", {"--checksum", wrong, url}, CliExitFailed, {"f20000: Failed"}, false},
      // Errors go to the real standard error; the json event carries the same text.
      {"not matching, json",
       {"--json", "--checksum", wrong, url},
       CliExitFailed,
       {"\"message\":\"The sha-256 digest from user does not match the data: expected " +
        wrong.substr(8) + ", got " + Sha256Hex(FileContent(20000)) +
        "\",\"verify\":\"mismatch\",\"digest\":\"" + wrong + "\",\"digest_source\":\"user\""},
       false},
      {"not checked",
       {"--no-verify", "--checksum", wrong, url},
       CliExitOk,
       {"f20000: Done ("},
       true},
      {"from the link file",
       {"-i", list},
       CliExitOk,
       {"f20000: Done, verified sha-256 (user)"},
       true},
      {"metalink",
       {"--metalink", goodMeta, url},
       CliExitOk,
       {"f20000: Done, verified sha-256 (Metalink)"},
       true},
      {"metalink not matching",
       {"--metalink", badMeta, url},
       CliExitFailed,
       {"f20000: Failed"},
       false},
      {"json",
       {"--json", "--checksum", right, url},
       CliExitOk,
       {"\"verify\":\"verified\",\"digest\":\"" + right + "\",\"digest_source\":\"user\""},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Out());
    std::vector<std::string> args = {"-d", Out()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const long start = std::ftell(FLog);
    EXPECT_EQ(Run(args), c.Exit);
    const std::string log = Log().substr(static_cast<std::size_t>(start));
    std::fseek(FLog, 0, SEEK_END);
    for (const std::string& told : c.Told) EXPECT_NE(log.find(told), std::string::npos) << log;
    if (c.Exit == CliExitOk && std::string(c.Name) == "not checked") {
      EXPECT_EQ(log.find("verified"), std::string::npos) << log;
    }
    EXPECT_EQ(fs::exists(OutFile("f20000")), c.Saved);
    EXPECT_FALSE(fs::exists(OutFile("f20000.part")));
  }
}

TEST_F(CliRun, InfoPrintsTheDigestsFoundAndWhere) {
  const std::string digest = Sha256Hex(FileContent(20000));
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digest.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digest.substr(i, 2), nullptr, 16)));
  }
  const std::string url = Scripted().Url(
      "/digested",
      Reply().Size(20000).Header("Repr-Digest", "sha-256=:" + EncodeBase64(bytes) + ":"));
  EXPECT_EQ(Run({"--info", "--checksum", "md5=" + std::string(32, 'a'), url}), CliExitOk) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("  Digest: md5=" + std::string(32, 'a') + " (user)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("  Digest: sha-256=" + digest + " (Repr-Digest)"), std::string::npos) << log;
  // The facts request asked for the digest.
  const auto requests = Scripted().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().Header("Want-Repr-Digest").value_or(""), "sha-256=10, sha-512=3");
}
