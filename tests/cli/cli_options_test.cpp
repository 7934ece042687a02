#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace {
TCliParseResult Parse(std::vector<std::string> AArgs) {
  return ParseCliOptions(AArgs);
}
}  // namespace

TEST(CliOptions, ReadsValuesAndFlags) {
  auto r = Parse(
      {"-d",          "/tmp/out",     "-t",         "10",           "-j",          "0",
       "--timeout=7", "--tries",      "3",          "--retry-wait", "2",           "--buffer-size",
       "1048576",     "--http-proxy", "proxy:3128", "--no-proxy",   "a b",         "--proxy-user",
       "pu",          "--active-ftp", "-u",         "bob",          "--if-exists", "skip",
       "--info",      "-q",           "http://x/a", "ftp://y/b"});
  ASSERT_EQ(r.Error, "");
  const auto& o = r.Options;
  EXPECT_EQ(o.OutputFolder, "/tmp/out");
  EXPECT_EQ(o.Threads, 10);
  EXPECT_EQ(o.MaxJobs, 0);
  EXPECT_EQ(o.TimeOutSec, 7);
  EXPECT_EQ(o.Tries, 3);
  EXPECT_EQ(o.RetryWaitSec, 2);
  EXPECT_EQ(o.BufferSize, 1048576);
  EXPECT_EQ(o.HttpProxy, "proxy:3128");
  EXPECT_EQ(o.NoProxy, "a b");
  EXPECT_EQ(o.ProxyUser, "pu");
  EXPECT_TRUE(o.ActiveFtp);
  EXPECT_EQ(o.User, "bob");
  EXPECT_EQ(o.IfExists, TCliIfExists::Skip);
  EXPECT_TRUE(o.Info);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Urls, (std::vector<std::string>{"http://x/a", "ftp://y/b"}));
}

TEST(CliOptions, UsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {},                       // no link
      {"-t", "0", "http://x"},  // threads out of range
      {"-t", "11", "http://x"},
      {"-t", "five", "http://x"},
      {"-j", "-1", "http://x"},
      {"--timeout", "0", "http://x"},
      {"--if-exists", "maybe", "http://x"},
      {"--password", "secret", "http://x"},  // passwords are never options
      {"--bogus", "http://x"},
      {"-o"},  // missing value
      {"--http-proxy", "host:notaport", "http://x"},
      {"--list", "http://x"},
      {"--list", "--run-saved"},
      {"--limit-rate", "-5", "http://x"},
      {"--limit-rate", "fast", "http://x"},
      {"--max-overall-rate", "1.2.3k", "http://x"},
      {"--max-overall-rate", "k", "http://x"},
      {"--request-size", "-1", "http://x"},
      {"-d"},
      {"--dir=", "http://x"},
      {"--info=yes", "http://x"},               // a flag takes no value
      {"-o", "a.bin", "http://x", "http://y"},  // one file name for two links
      {"-o", "a.bin", "-i", "links.txt"},
      {"-o", "a.bin", "-O", "http://x"},
      {"-o", "dl/", "-d", "elsewhere", "http://x"},  // two output folders
      {"-O", "--run-saved"},
      {"-o", "a.bin", "--run-saved"},
      {"--header", "NoColon", "http://x"},
      {"--header", "X-A: one\r\nX-B: injected", "http://x"},
      {"-U", "", "http://x"},
      {"--header", "X-A: 1", "--add", "http://x"},  // the stored list keeps no headers
      {"--json", "--info", "http://x"},             // --json reports downloads only
      {"--json", "--list"},
      {"--completion", "tcsh"},
      {"--rpc", "http://x"},  // the remote control takes its links from callers
      {"--rpc", "--list"},
      {"--rpc", "--rpc-port", "65536"},
      {"--rpc-secret-file", "s.txt", "http://x"},  // the --rpc-... options need --rpc
      {"--rpc", "--rpc-allow-dir", "relative/dir"},
      {"--load-cookies", "", "http://x"},
      {"--load-cookies", "c.txt", "--list"},  // cookies go with downloads only
      {"--save-cookies", "c.txt", "--add", "http://x"},
      {"--checksum", "sha-256=abc", "http://x"},  // too short for its algorithm
      {"--checksum", "crc32=cbf43926", "http://x"},
      {"--rpc-listen-all"},  // only with --rpc
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_NE(Parse(args).Error, "") << joined;
  }
}

TEST(CliOptions, ModesAndHelpNeedNoLinks) {
  EXPECT_EQ(Parse({"--list"}).Error, "");
  EXPECT_EQ(Parse({"--run-saved"}).Error, "");
  EXPECT_EQ(Parse({"--help"}).Error, "");
  EXPECT_TRUE(Parse({"-V"}).Options.Version);
  EXPECT_EQ(Parse({"--version"}).Error, "");
  EXPECT_EQ(Parse({"-i", "links.txt", "--add"}).Error, "");
  const auto rpc = Parse({"--rpc", "--rpc-port", "0", "--rpc-allow-origin", "moz-extension://a",
                          "--rpc-allow-origin", "chrome-extension://b", "--rpc-allow-dir", "/srv"});
  EXPECT_EQ(rpc.Error, "");
  EXPECT_EQ(rpc.Options.RpcPort, 0);
  EXPECT_EQ(rpc.Options.RpcAllowOrigins.size(), 2u);
  EXPECT_EQ(Parse({"--rpc"}).Options.RpcPort, 6800);
  const auto cookies = Parse({"--load-cookies", "in.txt", "--save-cookies=out.txt", "--run-saved"});
  EXPECT_EQ(cookies.Error, "");
  EXPECT_EQ(cookies.Options.LoadCookies, "in.txt");
  EXPECT_EQ(cookies.Options.SaveCookies, "out.txt");
  EXPECT_FALSE(Parse({"--rpc"}).Options.RpcListenAll);
  EXPECT_TRUE(Parse({"--rpc", "--rpc-listen-all"}).Options.RpcListenAll);
  auto r = Parse({"--", "-not-an-option"});
  EXPECT_EQ(r.Options.Urls, std::vector<std::string>{"-not-an-option"});
}

TEST(CliOptions, ProxyText) {
  struct Case {
    const char* text;
    int defaultPort;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"proxy:3128", 8080, true, "proxy", 3128},
      {"proxy", 8080, true, "proxy", 8080},
      {"ftpgw", 21, true, "ftpgw", 21},
      {"http://proxy:81", 8080, true, "http://proxy", 81},
      {"[::1]:8000", 8080, true, "[::1]", 8000},
      {"", 8080, false, "", 0},
      {":80", 8080, false, "", 0},
      {"host:0", 8080, false, "", 0},
      {"host:70000", 8080, false, "", 0},
      {"bad host:80", 8080, false, "", 0},
  };
  for (const auto& c : cases) {
    TCliProxy p;
    EXPECT_EQ(ParseProxyText(c.text, c.defaultPort, p), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p.Host, c.host) << c.text;
      EXPECT_EQ(p.Port, c.port) << c.text;
    }
  }
}

TEST(CliOptions, RatesTakeBinarySuffixes) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 0},        {"20000", 20000},  {"500k", 512000},   {"500K", 512000},
      {"2M", 2097152}, {"1.5m", 1572864}, {"1G", 1073741824}, {"0.5k", 512},
  };
  for (const auto& [text, rate] : cases) {
    auto r = Parse(
        {"--limit-rate", text, "--max-overall-rate=" + text, "--request-size", text, "http://x"});
    ASSERT_EQ(r.Error, "") << text;
    EXPECT_EQ(r.Options.LimitRate, rate) << text;
    EXPECT_EQ(r.Options.MaxOverallRate, rate) << text;
    EXPECT_EQ(r.Options.RequestSize, rate) << text;
  }
  EXPECT_FALSE(Parse({"http://x"}).Options.LimitRate.has_value());
}

TEST(CliOptions, OutputNamesTheFileUnlessItNamesAFolder) {
  struct TCase {
    std::vector<std::string> Args;
    bool IsFolder;  // what the file system says of the -o argument
    const char* Folder;
    const char* Name;
    bool Notice;
  };
  const TCase cases[] = {
      {{"-o", "a.bin", "http://x"}, false, "", "a.bin", false},
      {{"--output=sub/a.bin", "--dir=dl", "http://x"}, false, "dl", "sub/a.bin", false},
      {{"-d", "dl", "-o", "/tmp/a.bin", "http://x"}, false, "dl", "/tmp/a.bin", false},
      // The older meaning: a folder, for any number of links, with a notice.
      {{"-o", "dl/", "http://x", "http://y"}, false, "dl/", "", true},
      {{"-o", "/srv/existing", "http://x", "http://y"}, true, "/srv/existing", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    const auto r = ParseCliOptions(c.Args, [&](const std::string&) { return c.IsFolder; });
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.OutputFolder, c.Folder);
    EXPECT_EQ(r.Options.OutputName, c.Name);
    EXPECT_EQ(r.Notices.size(), c.Notice ? 1u : 0u);
  }
  EXPECT_TRUE(Parse({"-O", "http://x", "http://y"}).Options.UrlNames);
}

TEST(CliOptions, HelpListsEveryOptionOfTheTable) {
  const std::string help = CliHelpText();
  for (const TCliOptionSpec& spec : CliOptionTable()) {
    if (spec.Hidden) continue;
    const std::string name = spec.Long ? spec.Long : spec.Short;
    EXPECT_NE(help.find("  " + std::string(spec.Short ? spec.Short : spec.Long)), std::string::npos)
        << name;
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  EXPECT_NE(help.find("\n  -d, --dir DIR "), std::string::npos);
}

TEST(CliOptions, VersionNamesTheLibraries) {
  const std::string text = CliVersionText();
  EXPECT_EQ(text.rfind("quillet-cli 1.", 0), 0u) << text;
  for (const char* library : {"\nlibcurl ", "\nOpenSSL ", "\nzlib "})
    EXPECT_NE(text.find(library), std::string::npos) << library << " in\n" << text;
}

TEST(CliOptions, HeaderLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X-Token: abc", "X-Token: abc"},
      {"X-Token:abc  ", "X-Token: abc"},
      {"Authorization:  Bearer a b", "Authorization: Bearer a b"},
      {"X-Tab: a\tb", "X-Tab: a\tb"},
      {"", ""},
      {": value", ""},
      {"Bad Name: x", ""},
      {"X-Empty:   ", ""},
      {"X-Ctl: a\x01z", ""},
      {"X-Nl: a\nb", ""},
      {"Range: bytes=0-1", ""},  // the engine's own
      {"if-range: x", ""},
  };
  for (const auto& [text, line] : cases) {
    std::string parsed;
    EXPECT_EQ(ParseHeaderText(text, parsed), !line.empty()) << text;
    if (!line.empty()) {
      EXPECT_EQ(parsed, line) << text;
    }
  }
  const auto r = Parse({"--header", "X-A: 1", "-U", "agent/2", "--referer", "http://r/", "--header",
                        "X-B: 2", "http://x"});
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.Options.Headers, (std::vector<std::string>{"X-A: 1", "User-Agent: agent/2",
                                                         "Referer: http://r/", "X-B: 2"}));
}
