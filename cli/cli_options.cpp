#include "cli/cli_options.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

bool ParseInt(const std::string& AText, long long ALow, long long AHigh, int& AOut) {
  long long value = 0;
  const char* end = AText.data() + AText.size();
  auto [ptr, ec] = std::from_chars(AText.data(), end, value);
  if (ec != std::errc() || ptr != end || AText.empty() || value < ALow || value > AHigh)
    return false;
  AOut = static_cast<int>(value);
  return true;
}

}  // namespace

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
  if (scale != 1) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
      number.find('.') != number.rfind('.') || number == ".") {
    return false;
  }
  const double value = std::strtod(number.c_str(), nullptr) * scale;
  if (!(value >= 0) || value > 1125899906842624.0) return false;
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
    if (!ParseInt(AText.substr(colon + 1), 1, 65535, port)) return false;
    host = AText.substr(0, colon);
  }
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  AProxy.Host = host;
  AProxy.Port = port;
  return true;
}

TCliParseResult ParseCliOptions(const std::vector<std::string>& AArgs) {
  TCliParseResult result;
  TCliOptions& o = result.Options;
  auto fail = [&](std::string AMessage) {
    if (result.Error.empty()) result.Error = std::move(AMessage);
  };

  // Options that take a value: the handler gets the value and reports whether it is valid.
  using TValueHandler = std::function<bool(const std::string&)>;
  const std::map<std::string, std::pair<TValueHandler, const char*>> valued = {
      {"-i",
       {[&](const std::string& AValue) {
          o.InputFile = AValue;
          return !AValue.empty();
        },
        "a file name"}},
      {"-o",
       {[&](const std::string& AValue) {
          o.OutputFolder = AValue;
          return !AValue.empty();
        },
        "a folder"}},
      {"-t",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 1, 10, n) && (o.Threads = n, true);
        },
        "a number from 1 to 10"}},
      {"-j",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 0, 1000000, n) && (o.MaxJobs = n, true);
        },
        "a number, 0 for no limit"}},
      {"--timeout",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 1, 2000000, n) && (o.TimeOutSec = n, true);
        },
        "a number of seconds above 0"}},
      {"--tries",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 1, 1000000, n) && (o.Tries = n, true);
        },
        "a number above 0"}},
      {"--retry-wait",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 1, 2000000, n) && (o.RetryWaitSec = n, true);
        },
        "a number of seconds above 0"}},
      {"--buffer-size",
       {[&](const std::string& AValue) {
          int n;
          return ParseInt(AValue, 1, 1 << 30, n) && (o.BufferSize = n, true);
        },
        "a number of bytes above 0"}},
      {"--limit-rate",
       {[&](const std::string& AValue) {
          std::int64_t rate;
          return ParseRateText(AValue, rate) && (o.LimitRate = rate, true);
        },
        "a rate in bytes per second such as 500k or 2M, 0 for no limit"}},
      {"--max-overall-rate",
       {[&](const std::string& AValue) {
          std::int64_t rate;
          return ParseRateText(AValue, rate) && (o.MaxOverallRate = rate, true);
        },
        "a rate in bytes per second such as 500k or 2M, 0 for no limit"}},
      {"--request-size",
       {[&](const std::string& AValue) {
          std::int64_t size;
          return ParseRateText(AValue, size) && (o.RequestSize = size, true);
        },
        "a number of bytes such as 512k or 1M, 0 for one request per range"}},
      {"--http-proxy",
       {[&](const std::string& AValue) {
          TCliProxy p;
          o.HttpProxy = AValue;
          return ParseProxyText(AValue, 8080, p);
        },
        "HOST:PORT"}},
      {"--ftp-proxy",
       {[&](const std::string& AValue) {
          TCliProxy p;
          o.FtpProxy = AValue;
          return ParseProxyText(AValue, 21, p);
        },
        "HOST:PORT"}},
      {"--no-proxy",
       {[&](const std::string& AValue) {
          o.NoProxy = AValue;
          return true;
        },
        "a list of hosts"}},
      {"--proxy-user",
       {[&](const std::string& AValue) {
          o.ProxyUser = AValue;
          return !AValue.empty();
        },
        "a user name"}},
      {"-u",
       {[&](const std::string& AValue) {
          o.User = AValue;
          return !AValue.empty();
        },
        "a user name"}},
      {"--if-exists",
       {[&](const std::string& AValue) {
          static const std::map<std::string, TCliIfExists> Answers = {
              {"replace", TCliIfExists::Replace},
              {"rename", TCliIfExists::Rename},
              {"skip", TCliIfExists::Skip},
              {"stop", TCliIfExists::Stop}};
          auto it = Answers.find(AValue);
          if (it == Answers.end()) return false;
          o.IfExists = it->second;
          return true;
        },
        "replace, rename, skip or stop"}},
  };
  const std::map<std::string, bool*> flags = {
      {"--active-ftp", &o.ActiveFtp},
      {"--no-resume", &o.NoResume},
      {"--info", &o.Info},
      {"-q", &o.Quiet},
      {"--quiet", &o.Quiet},
      {"--help", &o.Help},
      {"-h", &o.Help},
      {"--list", &o.List},
      {"--add", &o.Add},
      {"--run-saved", &o.RunSaved},
      {"--save-settings", &o.SaveSettings},
  };

  bool onlyUrls = false;
  for (std::size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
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
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (auto f = flags.find(name); f != flags.end() && !inlineValue) {
      *f->second = true;
      continue;
    }
    if (name == "--password" || name == "-p" || name == "--proxy-password") {
      fail(
          "passwords are not taken as options: put them in the URL, in QUILLET_PASSWORD or "
          "QUILLET_PROXY_PASSWORD, or type them when asked");
      continue;
    }
    auto v = valued.find(name);
    if (v == valued.end()) {
      fail("unknown option " + name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= AArgs.size()) {
        fail(name + " needs " + v->second.second);
        continue;
      }
      value = AArgs[++i];
    }
    if (!v->second.first(value))
      fail(name + " needs " + v->second.second + ", not \"" + value + "\"");
  }

  if (o.Help) return result;
  int modes = (o.List ? 1 : 0) + (o.RunSaved ? 1 : 0) + (o.Add ? 1 : 0);
  if (modes > 1) fail("--list, --add and --run-saved cannot be combined");
  if (o.List && (!o.Urls.empty() || !o.InputFile.empty())) fail("--list takes no links");
  if (o.RunSaved && (!o.Urls.empty() || !o.InputFile.empty())) fail("--run-saved takes no links");
  if (!o.List && !o.RunSaved && o.Urls.empty() && o.InputFile.empty())
    fail("no link given: name at least one URL or a file of links with -i FILE");
  return result;
}

std::string CliHelpText() {
  return R"(Usage: quillet-cli [options] URL...
       quillet-cli [options] -i FILE
       quillet-cli --list | --add URL... | -i FILE --add | --run-saved

Downloads each URL (HTTP, HTTPS or FTP) into the output folder. A resource that allows byte
ranges is fetched in up to ten parallel ranges into one file; a range that ends early takes
over half of the largest rest of another, and ranges the server refuses a connection for
wait while others run.

Links:
  URL...                 links to download; a link without a scheme is taken as http://
  -i FILE                a text file with one link per line (UTF-8, UTF-16 with a byte-order
                         mark, or Windows-1252); blank lines and lines that are not links
                         are skipped

Where and how:
  -o DIR                 output folder (default: the user's download folder)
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
  --info                 print each resource's facts and a preview of its first bytes;
                         download nothing
  -q, --quiet            print only errors

Proxies and logins:
  --http-proxy HOST:PORT proxy for HTTP and HTTPS
  --ftp-proxy HOST:PORT  proxy for FTP
  --no-proxy LIST        hosts reached without the proxy (separated by blanks or commas)
  --proxy-user USER      proxy user name; the password comes from QUILLET_PROXY_PASSWORD
                         or is asked for on the terminal
  -u USER                user name for the servers; the password comes from the URL, from
                         QUILLET_PASSWORD, or is asked for on the terminal
  --active-ftp           use active FTP data connections (passive is the default)
  Passwords are never taken as options. A password written in a URL is blanked in the
  process list once read, but shows there until then and stays in the shell's history:
  QUILLET_PASSWORD or the terminal prompt are the safe ways to give one.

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
