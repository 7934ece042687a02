/*
 * Turns the command-line words into a TCliOptions and checks them, and supplies the help and
 * version texts. CliOptionTable lists every option with its short and long names, its kind, the
 * wording of the value it needs and a handler that parses the value into one field of TCliOptions.
 * ParseCliOptions walks the words in order, looks each option up in the table, takes its value
 * inline ("--name=value") or from the next word, and runs the handler. Only the first error is
 * kept. After the loop it reinterprets an -o that names a folder and rejects options that cannot
 * go together.
 */
#include "cli/cli_options.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/verify/digest.h"
#include "platform/internet/library_versions.h"
#include "platform/rtl/text_trim.h"

namespace {

// Accepts only a whole decimal integer within [ALow, AHigh]. For example "8080" gives 8080, while
// "80x", " 5" and "+5" fail. AOut is written only on success, and the range is checked on the long
// long before narrowing, so every bound in the table fits an int.
bool ParseInt(const std::string& AText, long long ALow, long long AHigh, int& AOut) {
  long long value = 0;
  const char* end = AText.data() + AText.size();
  auto [ptr, ec] = std::from_chars(AText.data(), end, value);
  // ptr != end rejects trailing characters that from_chars stopped at. The empty check makes ""
  // fail whatever from_chars reports for it.
  if (ec != std::errc() || ptr != end || AText.empty() || value < ALow || value > AHigh)
    return false;
  AOut = static_cast<int>(value);
  return true;
}

}  // namespace

// Parses a byte count with an optional k, m or g suffix in either case, scaled by 1024, 1024² or
// 1024³. For example "500k" gives 512000 and "1.5M" gives 1572864. ARate is left untouched when
// the text is rejected.
bool ParseRateText(const std::string& AText, std::int64_t& ARate) {
  if (AText.empty()) return false;
  std::string number = AText;
  double scale = 1;
  switch (number.back()) {
    case 'k':
    case 'K':
      scale = 1024.0;
      break;
    case 'm':
    case 'M':
      scale = 1024.0 * 1024.0;
      break;
    case 'g':
    case 'G':
      scale = 1024.0 * 1024.0 * 1024.0;
      break;
    default:
      break;
  }
  // The suffix is removed only when one was recognised. "12" keeps its last digit, while "k" alone
  // leaves an empty number, which the next check rejects.
  if (scale != 1) number.pop_back();
  // Allows only digits and at most one dot, so signs, exponents, spaces, "1.2.3" and a lone "."
  // fail. "5." and ".5" are accepted.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
      number.find('.') != number.rfind('.') || number == ".") {
    return false;
  }
  // strtod sees only text that passed the check above. The result is scaled and then capped at
  // 1024⁵ bytes per second; the !(value >= 0) form also rejects a NaN.
  const double value = std::strtod(number.c_str(), nullptr) * scale;
  if (!(value >= 0) || value > 1125899906842624.0) return false;
  // The cast truncates any fraction left after scaling, so "1.5" gives 1.
  ARate = static_cast<std::int64_t>(value);
  return true;
}

bool ParseProxyText(const std::string& AText, int ADefaultPort, TCliProxy& AProxy) {
  if (AText.empty()) return false;
  std::string host = AText;
  int port = ADefaultPort;
  // "[v6]:port", "host:port" or "host"; a scheme prefix is kept with the host.
  auto colon = AText.rfind(':');
  auto bracket = AText.rfind(']');
  bool hasScheme = AText.find("://") != std::string::npos;
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
      !(hasScheme && colon == AText.find("://"))) {
    // The port must be 1 to 65535, so "host:" and "host:0" are rejected rather than given the
    // default.
    if (!ParseInt(AText.substr(colon + 1), 1, 65535, port)) return false;
    host = AText.substr(0, colon);
  }
  if (host.empty()) return false;
  // Rejects spaces, control bytes and DEL anywhere in the host. Bytes from 0x80 up pass.
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  AProxy.Host = host;
  AProxy.Port = port;
  return true;
}

namespace {

using TKind = TCliValueKind;

// A value handler that stores an integer within [ALow, AHigh] into AField.
template <class TField>
auto IntInto(TField TCliOptions::*AField, long long ALow, long long AHigh) {
  // The returned handler writes AField only when ParseInt succeeds. A bad value therefore leaves
  // the field's earlier value, such as one set by a previous occurrence of the option.
  return [AField, ALow, AHigh](TCliOptions& AOptions, const std::string& AValue) {
    int n = 0;
    if (!ParseInt(AValue, ALow, AHigh, n)) return false;
    AOptions.*AField = n;
    return true;
  };
}

auto RateInto(std::optional<std::int64_t> TCliOptions::*AField) {
  // The field is an optional, so an option given as 0 ("no limit") stays distinct from an option
  // not given at all.
  return [AField](TCliOptions& AOptions, const std::string& AValue) {
    std::int64_t rate = 0;
    if (!ParseRateText(AValue, rate)) return false;
    AOptions.*AField = rate;
    return true;
  };
}

// Stores a non-empty text (or any text with AAllowEmpty).
auto TextInto(std::string TCliOptions::*AField, bool AAllowEmpty = false) {
  return [AField, AAllowEmpty](TCliOptions& AOptions, const std::string& AValue) {
    // The text is stored before the emptiness check. A rejected empty value still replaces the
    // field, and the error message then quotes it.
    AOptions.*AField = AValue;
    return AAllowEmpty || !AValue.empty();
  };
}

// Appends a non-empty text (a repeatable option).
auto ListInto(std::vector<std::string> TCliOptions::*AField) {
  // The value is appended before the check, so an empty value is in the list when the error is
  // reported.
  return [AField](TCliOptions& AOptions, const std::string& AValue) {
    (AOptions.*AField).push_back(AValue);
    return !AValue.empty();
  };
}

auto ProxyInto(std::string TCliOptions::*AField, int ADefaultPort) {
  // The raw text is stored as given, and ParseProxyText is used only to accept or reject it. The
  // host and port it parses into the local proxy are discarded here.
  return [AField, ADefaultPort](TCliOptions& AOptions, const std::string& AValue) {
    TCliProxy proxy;
    AOptions.*AField = AValue;
    return ParseProxyText(AValue, ADefaultPort, proxy);
  };
}

auto FlagInto(bool TCliOptions::*AField) {
  // The value is ignored. The parser never passes one, because a flag written with "=value" is
  // refused before its handler runs.
  return [AField](TCliOptions& AOptions, const std::string&) {
    AOptions.*AField = true;
    return true;
  };
}

// Adds the line ANamePrefix + AValue ("User-Agent: " + value) when it is a valid header.
auto HeaderInto(const char* ANamePrefix) {
  // Prefixes the value with the header name and lets ParseHeaderText check the line. Each accepted
  // line goes into the one Headers list, so --header, -U and --referer add lines in the order they
  // appear.
  return [ANamePrefix](TCliOptions& AOptions, const std::string& AValue) {
    std::string line;
    if (!ParseHeaderText(ANamePrefix + AValue, line)) return false;
    AOptions.Headers.push_back(line);
    return true;
  };
}

bool ApplyIfExists(TCliOptions& AOptions, const std::string& AValue) {
  // The match is exact and case-sensitive: "rename" is accepted, "Rename" is not.
  static const std::map<std::string, TCliIfExists> Answers = {{"replace", TCliIfExists::Replace},
                                                              {"rename", TCliIfExists::Rename},
                                                              {"skip", TCliIfExists::Skip},
                                                              {"stop", TCliIfExists::Stop}};
  auto it = Answers.find(AValue);
  if (it == Answers.end()) return false;
  AOptions.IfExists = it->second;
  return true;
}

const char* const RateNeeds = "a rate in bytes per second such as 500k or 2M, 0 for no limit";

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// stat'ed counts as no folder.
bool IsFolderOnDisk(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A linear scan in table order that compares the name with both the short and the long form of
// each entry. It returns the first entry that matches, or nullptr for an unknown name.
const TCliOptionSpec* FindOption(const std::string& AName) {
  for (const TCliOptionSpec& spec : CliOptionTable()) {
    if ((spec.Short && AName == spec.Short) || (spec.Long && AName == spec.Long)) return &spec;
  }
  return nullptr;
}

}  // namespace

// Built once, on the first call, as a function-local static. Each entry gives the short name, the
// long name, the value kind, the choice words, the description, the wording used in errors and the
// handler. Entries described as repeatable carry true after the handler.
const std::vector<TCliOptionSpec>& CliOptionTable() {
  static const std::vector<TCliOptionSpec> Table = {
      {"-i", nullptr, TKind::File, nullptr, "read links from a file, - for standard input",
       "a file name", TextInto(&TCliOptions::InputFile)},
      {"-d", "--dir", TKind::Folder, nullptr, "output folder, created when missing", "a folder",
       TextInto(&TCliOptions::OutputFolder)},
      {"-o", "--output", TKind::File, nullptr, "file name of the one link, in the output folder",
       "a file name", TextInto(&TCliOptions::OutputName)},
      {"-O", nullptr, TKind::None, nullptr, "save under the URL's own name in the current folder",
       nullptr, FlagInto(&TCliOptions::UrlNames)},
      {"-t", nullptr, TKind::Number, nullptr, "threads (byte ranges) per job, 1 to 10",
       "a number from 1 to 10", IntInto(&TCliOptions::Threads, 1, 10)},
      {"-j", nullptr, TKind::Number, nullptr, "most jobs running at once, 0 for no limit",
       "a number, 0 for no limit", IntInto(&TCliOptions::MaxJobs, 0, 1000000)},
      {nullptr, "--timeout", TKind::Number, nullptr, "seconds allowed for one network call",
       "a number of seconds above 0", IntInto(&TCliOptions::TimeOutSec, 1, 2000000)},
      {nullptr, "--tries", TKind::Number, nullptr, "attempts per request", "a number above 0",
       IntInto(&TCliOptions::Tries, 1, 1000000)},
      {nullptr, "--retry-wait", TKind::Number, nullptr, "seconds before another attempt",
       "a number of seconds above 0", IntInto(&TCliOptions::RetryWaitSec, 1, 2000000)},
      {nullptr, "--buffer-size", TKind::Number, nullptr, "most bytes one read hands over",
       "a number of bytes above 0", IntInto(&TCliOptions::BufferSize, 1, 1 << 30)},
      {nullptr, "--request-size", TKind::Text, nullptr, "first size of a range's requests",
       "a number of bytes such as 512k or 1M, 0 for one request per range",
       RateInto(&TCliOptions::RequestSize)},
      {nullptr, "--limit-rate", TKind::Text, nullptr, "speed limit per job (bytes per second)",
       RateNeeds, RateInto(&TCliOptions::LimitRate)},
      {nullptr, "--max-overall-rate", TKind::Text, nullptr, "speed limit over all jobs", RateNeeds,
       RateInto(&TCliOptions::MaxOverallRate)},
      {nullptr, "--if-exists", TKind::Choice, "replace rename skip stop",
       "what to do when the file exists", "replace, rename, skip or stop", ApplyIfExists},
      {nullptr, "--no-resume", TKind::None, nullptr, "start every download over", nullptr,
       FlagInto(&TCliOptions::NoResume)},
      {nullptr, "--checksum", TKind::Text, nullptr,
       "check the file against this digest (sha-256=HEX, sha-512, sha-1, md5)",
       "ALGO=HEX with ALGO sha-256, sha-512, sha-1 or md5",
       [](TCliOptions& AOptions, const std::string& AValue) {
         // The text is kept as given, and the option is accepted only if ParseUserDigest
         // recognises it as ALGO=HEX.
         AOptions.Checksum = AValue;
         return ParseUserDigest(AValue).has_value();
       }},
      {nullptr, "--metalink", TKind::Text, nullptr,
       "check the files against the hashes of a Metalink document (.meta4)", "a .meta4 file",
       [](TCliOptions& AOptions, const std::string& AValue) {
         // Any non-empty name is accepted here. Nothing checks that the file exists.
         AOptions.Metalink = AValue;
         return !AValue.empty();
       }},
      {nullptr, "--no-verify", TKind::None, nullptr, "check no digest, neither given nor published",
       nullptr, FlagInto(&TCliOptions::NoVerify)},
      {nullptr, "--info", TKind::None, nullptr, "print facts and a preview; download nothing",
       nullptr, FlagInto(&TCliOptions::Info)},
      {"-q", "--quiet", TKind::None, nullptr, "print only errors", nullptr,
       FlagInto(&TCliOptions::Quiet)},
      {nullptr, "--json", TKind::None, nullptr, "one JSON object per job event on standard output",
       nullptr, FlagInto(&TCliOptions::Json)},
      {nullptr, "--http-proxy", TKind::Text, nullptr, "proxy for HTTP and HTTPS (HOST:PORT)",
       "HOST:PORT", ProxyInto(&TCliOptions::HttpProxy, 8080)},
      {nullptr, "--ftp-proxy", TKind::Text, nullptr, "proxy for FTP (HOST:PORT)", "HOST:PORT",
       ProxyInto(&TCliOptions::FtpProxy, 21)},
      {nullptr, "--no-proxy", TKind::Text, nullptr, "hosts reached without the proxy",
       "a list of hosts", TextInto(&TCliOptions::NoProxy, true)},
      {nullptr, "--proxy-user", TKind::Text, nullptr, "proxy user name", "a user name",
       TextInto(&TCliOptions::ProxyUser)},
      {"-u", nullptr, TKind::Text, nullptr, "user name for the servers", "a user name",
       TextInto(&TCliOptions::User)},
      {nullptr, "--header", TKind::Text, nullptr, "add a request header, repeatable",
       "a header line \"Name: value\"", HeaderInto(""), true},
      {"-U", "--user-agent", TKind::Text, nullptr, "the User-Agent header", "a user agent",
       HeaderInto("User-Agent: ")},
      {nullptr, "--referer", TKind::Url, nullptr, "the Referer header", "a URL",
       HeaderInto("Referer: ")},
      {nullptr, "--load-cookies", TKind::File, nullptr, "send the cookies of a cookies.txt file",
       "a file name", TextInto(&TCliOptions::LoadCookies)},
      {nullptr, "--save-cookies", TKind::File, nullptr, "write every cookie to a cookies.txt file",
       "a file name", TextInto(&TCliOptions::SaveCookies)},
      {nullptr, "--active-ftp", TKind::None, nullptr, "active FTP data connections", nullptr,
       FlagInto(&TCliOptions::ActiveFtp)},
      {nullptr, "--list", TKind::None, nullptr, "print the stored jobs", nullptr,
       FlagInto(&TCliOptions::List)},
      {nullptr, "--add", TKind::None, nullptr, "add the links to the stored jobs", nullptr,
       FlagInto(&TCliOptions::Add)},
      {nullptr, "--run-saved", TKind::None, nullptr, "download every stored job", nullptr,
       FlagInto(&TCliOptions::RunSaved)},
      {nullptr, "--save-settings", TKind::None, nullptr, "also store the settings given", nullptr,
       FlagInto(&TCliOptions::SaveSettings)},
      {nullptr, "--rpc", TKind::None, nullptr, "serve remote control (JSON-RPC) until stopped",
       nullptr, FlagInto(&TCliOptions::Rpc)},
      {nullptr, "--rpc-port", TKind::Number, nullptr, "the remote control's port (6800)",
       "a port number", IntInto(&TCliOptions::RpcPort, 0, 65535)},
      {nullptr, "--rpc-secret-file", TKind::File, nullptr,
       "read the remote-control secret from a file", "a file name",
       TextInto(&TCliOptions::RpcSecretFile)},
      {nullptr, "--rpc-allow-origin", TKind::Text, nullptr,
       "a web origin allowed to call, repeatable", "an origin such as moz-extension://ID",
       ListInto(&TCliOptions::RpcAllowOrigins), true},
      {nullptr, "--rpc-allow-dir", TKind::Folder, nullptr,
       "a folder callers may save into, repeatable", "an absolute folder",
       ListInto(&TCliOptions::RpcAllowDirs), true},
      {nullptr, "--rpc-listen-all", TKind::None, nullptr,
       "listen on every address, not only loopback (no TLS: calls travel in the clear)", nullptr,
       FlagInto(&TCliOptions::RpcListenAll)},
      {nullptr, "--rpc-print-secret", TKind::None, nullptr,
       "print the stored remote-control secret (made when missing)", nullptr,
       FlagInto(&TCliOptions::RpcPrintSecret)},
      {"-h", "--help", TKind::None, nullptr, "print the help", nullptr,
       FlagInto(&TCliOptions::Help)},
      {"-V", "--version", TKind::None, nullptr, "print the version and the libraries' versions",
       nullptr, FlagInto(&TCliOptions::Version)},
      {nullptr, "--completion", TKind::Choice, "bash zsh fish",
       "print the completion script for a shell", "bash, zsh or fish",
       [](TCliOptions& AOptions, const std::string& AValue) {
         // Accepted only for a shell that CliCompletionScript has a script for. The name is stored
         // even when it is rejected.
         AOptions.Completion = AValue;
         return !CliCompletionScript(AValue).empty();
       },
       false, true},
  };
  return Table;
}

// AIsFolder can replace the disk test used for -o. When it is empty, IsFolderOnDisk is used
// instead.
TCliParseResult ParseCliOptions(const std::vector<std::string>& AArgs,
                                const TCliIsFolder& AIsFolder) {
  TCliParseResult result;
  TCliOptions& o = result.Options;
  // Keeps only the first message. Later problems are still checked, but they cannot replace it, so
  // the user sees the earliest one.
  auto fail = [&](std::string AMessage) {
    if (result.Error.empty()) result.Error = std::move(AMessage);
  };

  bool onlyUrls = false;
  for (std::size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    // Empty words, words not starting with '-', the single "-" and every word after "--" are all
    // links. For example "-" reaches o.Urls unchanged.
    if (onlyUrls || arg.empty() || arg[0] != '-' || arg == "-") {
      o.Urls.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyUrls = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    // Only words starting with "--" are split at '='. "-t=5" is looked up whole and reported as
    // the unknown option "-t=5".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // These names are refused before the table is searched. Nothing is consumed after them, so in
    // "--password x" the word "x" is then taken as a link while the error stands.
    if (name == "--password" || name == "-p" || name == "--proxy-password") {
      fail(
          "passwords are not taken as options: put them in the URL, in QUILLET_PASSWORD or "
          "QUILLET_PROXY_PASSWORD, or type them when asked");
      continue;
    }
    const TCliOptionSpec* spec = FindOption(name);
    // A flag given an inline value, such as "--quiet=1", is reported as unknown rather than as a
    // bad value.
    if (!spec || (spec->Kind == TKind::None && inlineValue)) {
      fail("unknown option " + name);
      continue;
    }
    if (spec->Kind != TKind::None && !inlineValue) {
      // A value-taking option that is the last word fails. For example a trailing "-t" gives "-t
      // needs a number from 1 to 10".
      if (i + 1 >= AArgs.size()) {
        fail(name + " needs " + spec->Needs);
        continue;
      }
      // The next word is taken whatever it looks like. In "-o -x" the file is named "-x" and -x is
      // never parsed as an option.
      value = AArgs[++i];
    }
    if (!spec->Apply(o, value)) {
      // Needs is null only for flags, whose handlers always succeed. The "no value" fallback just
      // keeps the message well formed.
      fail(name + " needs " + (spec->Needs ? spec->Needs : "no value") + ", not \"" + value + "\"");
    }
  }

  // Help, version and completion skip every combination check below. So "--help --list x" still
  // prints the help.
  if (o.Help || o.Version || !o.Completion.empty()) return result;

  // An -o that names a folder (an existing one, or any path ending in "/") is the output
  // folder, as it was before -d existed; scripts written then keep working.
  if (!o.OutputName.empty()) {
    // The trailing slash is tested as text, which covers folders that do not exist yet. Otherwise
    // the folder test decides. For example "-o downloads/" becomes -d "downloads/".
    const bool isFolder =
        o.OutputName.back() == '/' || (AIsFolder ? AIsFolder : IsFolderOnDisk)(o.OutputName);
    if (isFolder) {
      // The error is recorded, but the -o is still moved into OutputFolder, replacing the -d
      // value.
      if (!o.OutputFolder.empty()) fail("-d and an -o that names a folder cannot be combined");
      o.OutputFolder = o.OutputName;
      o.OutputName.clear();
      result.Notices.push_back("quillet-cli: -o " + o.OutputFolder +
                               " names a folder and is taken as -d " + o.OutputFolder +
                               " (-o names the file)");
    }
  }

  // At most one of the three job-list modes may be set; the count is reused by the --rpc and
  // header checks.
  const int modes = (o.List ? 1 : 0) + (o.RunSaved ? 1 : 0) + (o.Add ? 1 : 0);
  if (modes > 1) fail("--list, --add and --run-saved cannot be combined");
  if (o.List && (!o.Urls.empty() || !o.InputFile.empty())) fail("--list takes no links");
  if (o.RunSaved && (!o.Urls.empty() || !o.InputFile.empty())) fail("--run-saved takes no links");
  // Remote control runs on its own. Links, a job-list mode, --info or --json alongside --rpc are
  // rejected.
  if (o.Rpc && (modes > 0 || !o.Urls.empty() || !o.InputFile.empty() || o.Info || o.Json))
    fail("--rpc serves remote calls; it takes no links and no other mode");
  // These settings have meaning only while serving. Giving any of them without --rpc is an error,
  // not silently ignored.
  if (!o.Rpc && (!o.RpcSecretFile.empty() || !o.RpcAllowOrigins.empty() ||
                 !o.RpcAllowDirs.empty() || o.RpcListenAll))
    fail("the --rpc-... options need --rpc");
  for (const auto& dir : o.RpcAllowDirs) {
    // A folder counts as absolute only if it starts with '/'.
    if (dir.empty() || dir.front() != '/') fail("--rpc-allow-dir needs an absolute folder");
  }
  // The run needs something to do. --rpc-print-secret, --list or --run-saved is enough without
  // links, but a bare --add is not.
  if (!o.Rpc && !o.RpcPrintSecret && !o.List && !o.RunSaved && o.Urls.empty() &&
      o.InputFile.empty())
    fail("no link given: name at least one URL or a file of links with -i FILE");
  if (!o.OutputName.empty()) {
    if (o.UrlNames) fail("-o and -O cannot be combined: -o names the file, -O takes the URL's");
    // -o names a single file, so more than one URL, an input file or a job-list mode cannot be
    // used with it.
    if (o.Urls.size() > 1 || !o.InputFile.empty() || o.List || o.RunSaved)
      fail("-o NAME names the file of one link; give one URL, or -d DIR for several");
  }
  if (o.UrlNames && (o.List || o.RunSaved)) fail("-O applies to the links given on this run");
  if (o.Json && (o.Info || o.List || o.Add))
    fail("--json reports downloads; it cannot be combined with --info, --list or --add");
  if ((!o.LoadCookies.empty() || !o.SaveCookies.empty()) && (o.List || o.Add))
    fail("--load-cookies and --save-cookies apply to downloads, not to --list or --add");
  // Headers holds the lines from -U and --referer too, so any of the three with a job-list mode is
  // rejected.
  if (!o.Headers.empty() && modes > 0)
    fail(
        "--header, -U and --referer apply to this run's links; the stored list does not keep them");
  return result;
}

std::string CliHelpText() {
  // A static text, maintained by hand beside CliOptionTable. A new or renamed option needs its
  // line here as well.
  return R"(Usage: quillet-cli [options] URL...
       quillet-cli [options] -i FILE
       quillet-cli --list | --add URL... | -i FILE --add | --run-saved
       quillet-cli --rpc [--rpc-port N] [--rpc-secret-file FILE]
       quillet-cli --version | --help

Downloads each URL (HTTP, HTTPS or FTP) into the output folder. A resource that allows byte
ranges is fetched in up to ten parallel ranges into one file; a range that ends early takes
over half of the largest rest of another, and ranges the server refuses a connection for
wait while others run.

Links:
  URL...                 links to download; a link without a scheme is taken as http://
  -i FILE                a text file with one link per line (UTF-8, UTF-16 with a byte-order
                         mark, or Windows-1252), - for standard input; blank lines and lines
                         that are not links are skipped. Indented KEY=VALUE lines after a
                         link give that link's options: out=NAME, dir=DIR, header=LINE
                         (repeatable), referer=URL, checksum=ALGO=HEX; other keys are
                         skipped with a warning

Where and how:
  -d, --dir DIR          output folder, created when missing (default: the user's download
                         folder)
  -o, --output NAME      the file of the one link given, in the output folder (or a path
                         of its own); an -o naming an existing folder or ending in / is
                         taken as -d, with a notice
  -O                     save each link under the URL's own name in the current folder
                         (or in the folder of -d), whatever name the server offers
  -t N                   threads (byte ranges) per job, 1 to 10 (default 5)
  -j N                   most jobs running at once, 0 for no limit (default 5)
  --timeout SEC          time allowed for one network call (default 5)
  --tries N              attempts per request (default 5)
  --retry-wait SEC       pause before another attempt (default 5)
  --buffer-size BYTES    most bytes one read hands over (default 1048576)
  --request-size SIZE    most bytes the first request for a byte range asks for; later
                         requests grow while the data comes without pause; k and M
                         multiply as for --limit-rate; 0 for one request per range
                         (default 1M)
  --limit-rate RATE      speed limit per job in bytes per second; k, M and G multiply by
                         1024, 1024^2 and 1024^3 (e.g. 500k); 0 for none (default)
  --max-overall-rate RATE
                         speed limit over all jobs together, as --limit-rate
  --if-exists ANSWER     when the target file exists: replace, rename (default: save
                         under a new name), skip, or stop
  --no-resume            start every download over; without it a download that was
                         interrupted (Ctrl-C, a failure, a crash) continues from its partial
                         file NAME.part when the same command runs again
  --checksum ALGO=HEX    the digest of the one link's file (ALGO sha-256, sha-512, sha-1
                         or md5); a file that does not match fails and is not kept. For
                         several links give each its own checksum= line in the -i file
  --metalink FILE        check each link's file against the hashes a Metalink document
                         (.meta4) gives for a file of that name (the name in the URL,
                         else the -o or out= name); its mirrors are not used
  --no-verify            check no digest. Otherwise each file is checked against the
                         strongest digest found: the one given, else the server's
                         (Repr-Digest, Content-Digest, Digest, x-goog-hash,
                         x-amz-checksum-*), else for files of 1 MiB or more a published
                         list beside it (NAME.sha256, .sha512, .md5, SHA256SUMS,
                         SHA512SUMS, sha256sums.txt). A checked file ends with "Done,
                         verified" and the digest's algorithm and source; one that does
                         not match fails
  --info                 print each resource's facts and a preview of its first bytes;
                         download nothing
  -q, --quiet            print only errors
  --json                 write one JSON object per line on standard output for each job
                         event and nothing else there: "started" with the facts, "progress"
                         at most once a second, "done" with the path and size, "failed"
                         with the error number and text, both with "verify" (verified,
                         mismatch or none); messages go to standard error
  -V, --version          print the version and the versions of libcurl, OpenSSL and zlib
  -h, --help             print this help

Proxies and logins:
  --http-proxy HOST:PORT proxy for HTTP and HTTPS
  --ftp-proxy HOST:PORT  proxy for FTP
  --no-proxy LIST        hosts reached without the proxy (separated by blanks or commas)
  --proxy-user USER      proxy user name; the password comes from QUILLET_PROXY_PASSWORD
                         or is asked for on the terminal
  -u USER                user name for the servers; the password comes from the URL, from
                         QUILLET_PASSWORD, or is asked for on the terminal
  --header "Name: value" a request header for every link; repeatable. Authorization and
                         Cookie headers go only to the link's own origin (scheme, host,
                         port), never to a server a redirect leads to
  -U, --user-agent TEXT  the User-Agent header
  --referer URL          the Referer header
  --load-cookies FILE    send the cookies of FILE (cookies.txt as browsers export it: one
                         cookie per line, seven tab-separated fields) to the servers they
                         belong to; a malformed line is skipped with a warning
  --save-cookies FILE    after the downloads write every cookie (those loaded and those the
                         servers set) to FILE in the same form, readable by you only
  --active-ftp           use active FTP data connections (passive is the default)
  Passwords are never taken as options. A password written in a URL is blanked in the
  process list once read, but shows there until then and stays in the shell's history:
  QUILLET_PASSWORD or the terminal prompt are the safe ways to give one.

Remote control:
  --rpc                  serve JSON-RPC 2.0 over HTTP POST and WebSocket at
                         http://127.0.0.1:PORT/jsonrpc until Ctrl-C or a shutdown call; the
                         jobs are kept in the stored job list. Every call must carry
                         "token:SECRET" as its first parameter
  --rpc-port N           the port (default 6800; 0 for any free port, printed at start)
  --rpc-secret-file FILE the secret is the file's first line; without it QUILLET_RPC_SECRET,
                         else the secret stored for the user (made at the first start)
  --rpc-allow-origin ORIGIN
                         a web page or extension origin whose requests are answered
                         (moz-extension://ID, chrome-extension://ID, http://host:port);
                         repeatable. Requests from other origins are refused
  --rpc-allow-dir DIR    a folder callers may save into besides the output folder; repeatable
  --rpc-listen-all       listen on every address of the machine, not only 127.0.0.1. There
                         is no TLS: the secret and every call cross the network in the clear;
                         put a TLS-terminating reverse proxy in front instead where you can
  --rpc-print-secret     print the secret stored for the user (made when missing), for a
                         client's settings

Stored job list (shared with the window):
  --list                 print the stored jobs
  --add                  add the given links to the stored jobs instead of downloading
  --run-saved            download every stored job with the stored settings
  --save-settings        also store the settings given as options on this run

Progress: on a terminal one live line per job shows its name, percent done, bytes, speed,
ETA, a bar of its ranges and its status; a finished job's line says where the file went.
Otherwise a plain log is written. Ctrl-C stops every job cleanly.

Exit status: 0 every job ended Done; 1 a job failed, ended with warnings or was skipped;
2 usage error; 130 stopped by Ctrl-C.
)";
}

std::string CliVersionText() {
  const TInternetLibraryVersions versions = InternetLibraryVersions();
  // QUILLET_VERSION is joined to the neighbouring literals at compile time, so it has to expand to
  // a string literal.
  std::string text = "quillet-cli " QUILLET_VERSION "\n";
  // An empty libcurl version is printed as "(unknown)", so the line is always present.
  text += "libcurl " + (versions.Curl.empty() ? std::string("(unknown)") : versions.Curl) + "\n";
  if (!versions.Tls.empty()) {
    std::string tls = versions.Tls;  // "OpenSSL/3.0.13"
    // Only the first slash becomes a space, turning the library's "name/version" form into "name
    // version", for example "OpenSSL 3.0.13".
    if (auto slash = tls.find('/'); slash != std::string::npos) tls[slash] = ' ';
    text += tls + "\n";
  }
  // The zlib line appears only when a version is reported, as does the TLS line above it.
  if (!versions.Zlib.empty()) text += "zlib " + versions.Zlib + "\n";
  return text;
}
