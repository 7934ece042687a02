#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace {
TCliParseResult Parse(std::vector<std::string> AArgs) {
  return ParseCliOptions(AArgs);
}
}  // namespace

TEST(CliOptions, ReadsValuesAndFlags) {
  auto r = Parse(
      {"-o",          "/tmp/out",     "-t",         "10",           "-j",          "0",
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
  EXPECT_EQ(Parse({"-i", "links.txt", "--add"}).Error, "");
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
