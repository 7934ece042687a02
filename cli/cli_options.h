// Command-line options of quillet-cli: parsing and the help text. Parsing has no side
// effects (no files are read, nothing is prompted), so it can be tested as a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCliIfExists { Ask, Replace, Rename, Skip, Stop };

struct TCliOptions {
  std::vector<std::string> Urls;
  std::string InputFile;            // -i FILE: one link per line
  std::string OutputFolder;         // -o DIR; empty = the user's download folder
  std::optional<int> Threads;       // -t N, 1..10
  std::optional<int> MaxJobs;       // -j N, 0 = no limit
  std::optional<int> TimeOutSec;    // --timeout SEC, > 0
  std::optional<int> Tries;         // --tries N, > 0
  std::optional<int> RetryWaitSec;  // --retry-wait SEC, > 0
  std::optional<int> BufferSize;    // --buffer-size BYTES, > 0
  // Speed limits in bytes per second, 0 = none.
  std::optional<std::int64_t> LimitRate;       // --limit-rate RATE, per job
  std::optional<std::int64_t> RequestSize;     // --request-size SIZE, 0 for none
  std::optional<std::int64_t> MaxOverallRate;  // --max-overall-rate RATE, all jobs together
  std::string HttpProxy;                       // --http-proxy HOST:PORT
  std::string FtpProxy;                        // --ftp-proxy HOST:PORT
  std::string NoProxy;                         // --no-proxy LIST (comma or blank separated)
  std::string ProxyUser;                       // --proxy-user USER
  bool ActiveFtp = false;                      // --active-ftp (passive is the default)
  bool NoResume = false;                       // --no-resume: every download starts over
  std::string User;                            // -u USER
  TCliIfExists IfExists = TCliIfExists::Rename;
  bool Info = false;   // --info: facts and preview only
  bool Quiet = false;  // -q
  bool Help = false;   // --help
  // The stored job list shared with the window.
  bool List = false;          // --list
  bool Add = false;           // --add
  bool RunSaved = false;      // --run-saved
  bool SaveSettings = false;  // --save-settings
};

// The bytes read by one read when --buffer-size is not given.
constexpr int CliDefaultBufferSize = 1024 * 1024;

// A rate such as "500k", "1.5M" or "20000": bytes per second, with k (1024), M (1024^2) or
// G (1024^3) as suffix; false for anything else, a negative value or one above 2^50.
bool ParseRateText(const std::string& AText, std::int64_t& ARate);

// A proxy given as HOST:PORT (or HOST alone, port 8080 for HTTP and 21 for FTP).
struct TCliProxy {
  std::string Host;
  int Port = 0;
};
bool ParseProxyText(const std::string& AText, int ADefaultPort, TCliProxy& AProxy);

struct TCliParseResult {
  TCliOptions Options;
  std::string Error;  // non-empty: a usage error (exit status 2)
};

TCliParseResult ParseCliOptions(const std::vector<std::string>& AArgs);

// The --help text.
std::string CliHelpText();

// Exit statuses.
constexpr int CliExitOk = 0;
constexpr int CliExitFailed = 1;
constexpr int CliExitUsage = 2;
constexpr int CliExitInterrupted = 130;
