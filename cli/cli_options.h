// Command-line options of quillet-cli: the option table, parsing and the help text. The one
// table drives the parser and the shell completions, so an option exists in both or neither.
// Parsing prompts for nothing and reads no file; the only thing it asks of the system is
// whether an -o argument names an existing folder (see ParseCliOptions).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/header_line.h"

enum class TCliIfExists { Ask, Replace, Rename, Skip, Stop };

struct TCliOptions {
  std::vector<std::string> Urls;
  std::string InputFile;            // -i FILE: one link per line ("-" for standard input)
  std::string OutputFolder;         // -d DIR; empty = the user's download folder
  std::string OutputName;           // -o NAME: the file of the one link, relative to the folder
  bool UrlNames = false;            // -O: the URL's own name, in the current folder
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
  std::string Checksum;                        // --checksum ALGO=HEX: the one link's digest
  bool NoVerify = false;                       // --no-verify: no digest is checked
  std::string Metalink;                        // --metalink FILE: hashes for the links' files
  std::string User;                            // -u USER
  // Request header lines ("Name: value") for every link: --header, -U and --referer.
  std::vector<std::string> Headers;
  std::string LoadCookies;  // --load-cookies FILE: cookies.txt read before the downloads
  std::string SaveCookies;  // --save-cookies FILE: every cookie written after them
  TCliIfExists IfExists = TCliIfExists::Rename;
  bool Info = false;     // --info: facts and preview only
  bool Quiet = false;    // -q
  bool Json = false;     // --json: one JSON object per job event on standard output
  bool Help = false;     // --help
  bool Version = false;  // -V, --version
  // The stored job list shared with the window.
  bool List = false;          // --list
  bool Add = false;           // --add
  bool RunSaved = false;      // --run-saved
  bool SaveSettings = false;  // --save-settings
  // Remote control: serve JSON-RPC on 127.0.0.1 until Ctrl-C or a shutdown call.
  bool Rpc = false;                          // --rpc
  int RpcPort = 6800;                        // --rpc-port N (0: any free port)
  std::string RpcSecretFile;                 // --rpc-secret-file FILE
  std::vector<std::string> RpcAllowOrigins;  // --rpc-allow-origin ORIGIN, repeatable
  std::vector<std::string> RpcAllowDirs;     // --rpc-allow-dir DIR, repeatable
  bool RpcListenAll = false;                 // --rpc-listen-all: every address, not loopback
  bool RpcPrintSecret = false;               // --rpc-print-secret: print the stored secret
  // The shell a completion script is asked for (--completion bash|zsh|fish).
  std::string Completion;
};

// What an option's value is, for the shell completions.
enum class TCliValueKind { None, Text, Number, File, Folder, Url, Choice };

// One option: its names, its value, and how a value is taken into TCliOptions.
struct TCliOptionSpec {
  const char* Short;    // "-o", or nullptr
  const char* Long;     // "--output", or nullptr
  TCliValueKind Kind;   // None for a flag
  const char* Choices;  // blank-separated answers of a Choice value, else nullptr
  const char* Summary;  // one line, shown by the shell completions
  const char* Needs;    // what a value must be, for the error message ("a number above 0")
  // Takes the value (empty for a flag) into the options; false when the value is not valid.
  std::function<bool(TCliOptions& AOptions, const std::string& AValue)> Apply;
  bool Repeatable = false;  // may be given more than once, each value kept
  bool Hidden = false;      // left out of --help and the completions (an internal option)
};

// Every option the parser knows, in the order --help lists them.
const std::vector<TCliOptionSpec>& CliOptionTable();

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
  std::string Error;                 // non-empty: a usage error (exit status 2)
  std::vector<std::string> Notices;  // one line each, for standard error
};

// Whether a path names an existing folder.
using TCliIsFolder = std::function<bool(const std::string& APath)>;

// Parses the arguments (without the program name). AIsFolder answers whether an -o argument
// names an existing folder (such an -o keeps its older meaning, the output folder); when
// empty, the file system is asked.
TCliParseResult ParseCliOptions(const std::vector<std::string>& AArgs,
                                const TCliIsFolder& AIsFolder = {});

// The completion script for AShell ("bash", "zsh" or "fish"), made from the option table;
// empty for another shell.
std::string CliCompletionScript(const std::string& AShell);

// The --help text.
std::string CliHelpText();
// The --version text: the program's version, then one line per library (libcurl, the TLS
// library, zlib) as the running process loaded them.
std::string CliVersionText();

// Exit statuses.
constexpr int CliExitOk = 0;
constexpr int CliExitFailed = 1;
constexpr int CliExitUsage = 2;
constexpr int CliExitInterrupted = 130;
