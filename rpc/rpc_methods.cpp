/*
 * Answers JSON-RPC 2.0 requests that use aria2's method names by turning each call into operations
 * on TRpcJobs and the download manager. Answer splits a batch into calls, and AnswerOne checks
 * each call's envelope and maps exceptions to error objects. Result writes the status listings
 * with TJsonText and splices their text into the answer without parsing it again; every other
 * method goes through Call, which returns a document. The parameter helpers raise ERpcError, and
 * TRpcHostHooks supplies session saving and shutdown.
 */
#include "rpc/rpc_methods.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "engine/manager/download_item.h"
#include "engine/manager/multi_downloader.h"
#include "rpc/rpc_error.h"
#include "rpc/rpc_jobs.h"
#include "rpc/rpc_json_text.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "0"
#endif

using json = nlohmann::json;

namespace {

// Invalid-params is used for arguments of the wrong shape; values of the right type that fall out
// of range get rpcRefused instead, as in OptionInteger.
[[noreturn]] void BadParams(const std::string& AWhat) {
  throw ERpcError(rpcInvalidParams, AWhat);
}

// A missing parameter and one of another type give the same message, e.g. "gid must be a string".
std::string StringAt(const json& AParams, std::size_t AIndex, const char* AName) {
  if (AIndex >= AParams.size() || !AParams[AIndex].is_string())
    BadParams(std::string(AName) + " must be a string");
  return AParams[AIndex].get<std::string>();
}

std::string Gid(const json& AParams) {
  std::string gid = StringAt(AParams, 0, "gid");
  // Any other length, or any non-hex character, is refused; the GID is then folded to lower case,
  // so "ABCDEF0123456789" reaches the lookup as "abcdef0123456789".
  if (gid.size() != 16 ||
      !std::all_of(gid.begin(), gid.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
    throw ERpcError(rpcRefused, "GID " + gid + " is not valid");
  std::transform(gid.begin(), gid.end(), gid.begin(), [](char c) { return std::tolower(c); });
  return gid;
}

long long IntegerAt(const json& AParams, std::size_t AIndex, const char* AName) {
  // A float such as 2.0 fails is_number_integer, so it is rejected even when it is whole.
  if (AIndex >= AParams.size() || !AParams[AIndex].is_number_integer())
    BadParams(std::string(AName) + " must be an integer");
  return AParams[AIndex].get<long long>();
}

// An option value: clients send strings, some send numbers or booleans.
std::string OptionText(const json& AValue, const std::string& AName) {
  // Integers and booleans become the text a string would carry, so 5 and "5" are handled alike;
  // objects, arrays, null and floats are refused.
  if (AValue.is_string()) return AValue.get<std::string>();
  if (AValue.is_number_integer()) return std::to_string(AValue.get<long long>());
  if (AValue.is_boolean()) return AValue.get<bool>() ? "true" : "false";
  BadParams("option " + AName + " must be a string");
}

long long OptionInteger(const json& AValue, const std::string& AName, long long AMin,
                        long long AMax) {
  const std::string text = OptionText(AValue, AName);
  std::size_t used = 0;
  long long value = 0;
  try {
    // stoll skips leading white space and stops at the first character it cannot use, so comparing
    // used with the length refuses trailing text: "12k" parses 12 with used 2 of 3.
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Empty text, or a value beyond long long, lands here, and used 0 turns it into the range
    // error below.
    used = 0;
  }
  if (used == 0 || used != text.size() || value < AMin || value > AMax)
    throw ERpcError(rpcRefused, "option " + AName + " must be " + std::to_string(AMin) + " to " +
                                    std::to_string(AMax));
  return value;
}

// A rate: bytes per second, with an optional K or M suffix (1024-based).
long long OptionRate(const json& AValue, const std::string& AName) {
  std::string text = OptionText(AValue, AName);
  long long unit = 1;
  // Only one suffix letter is taken off: "1KM" keeps "1K", which then fails as trailing text.
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.pop_back();
  // The ceiling is divided by the unit, so the product stays at or below 2^40: "2M" leaves "2",
  // which is checked against 0..1048576 and gives 2097152. "2.5M" fails on its trailing text.
  return OptionInteger(json(text), AName, 0, (1LL << 40) / unit) * unit;
}

bool OptionBool(const json& AValue, const std::string& AName) {
  const std::string text = OptionText(AValue, AName);
  if (text == "true") return true;
  if (text == "false") return false;
  throw ERpcError(rpcRefused, "option " + AName + " must be true or false");
}

// Protocol numbers travel as decimal strings, so 42 becomes "42".
json Decimal(long long AValue) {
  return std::to_string(AValue);
}

// Any text a document holds (a file name in another encoding included) dumps without raising.
std::string Dump(const json& AValue) {
  // The replace handler writes U+FFFD for invalid UTF-8 where dump would otherwise throw.
  return AValue.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Error(int ACode, const std::string& AMessage) {
  return {{"code", ACode}, {"message", AMessage}};
}

// Methods of the protocol this engine has no use for (torrents, Metalink, peers).
bool IsUnsupported(const std::string& AMethod) {
  static const char* const Names[] = {"aria2.addTorrent", "aria2.addMetalink", "aria2.getPeers",
                                      "aria2.getServers", "aria2.changeUri"};
  return std::find(std::begin(Names), std::end(Names), AMethod) != std::end(Names);
}

}  // namespace

TRpcMethods::TRpcMethods(TRpcJobs& AJobs, TRpcHostHooks AHooks)
    : FJobs(AJobs), FHooks(std::move(AHooks)) {
  // 20 random bytes from libsodium give a 40-character lowercase hex session id, which stays fixed
  // for the object's life and is returned by getSessionInfo.
  unsigned char bytes[20];
  randombytes_buf(bytes, sizeof bytes);
  static const char Hex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    FSessionId += Hex[b >> 4];
    FSessionId += Hex[b & 15];
  }
}

const std::vector<std::string>& TRpcMethods::MethodNames() {
  static const std::vector<std::string> Names = {"aria2.addUri",
                                                 "aria2.remove",
                                                 "aria2.forceRemove",
                                                 "aria2.pause",
                                                 "aria2.pauseAll",
                                                 "aria2.forcePause",
                                                 "aria2.forcePauseAll",
                                                 "aria2.unpause",
                                                 "aria2.unpauseAll",
                                                 "aria2.tellStatus",
                                                 "aria2.getUris",
                                                 "aria2.getFiles",
                                                 "aria2.tellActive",
                                                 "aria2.tellWaiting",
                                                 "aria2.tellStopped",
                                                 "aria2.changePosition",
                                                 "aria2.getOption",
                                                 "aria2.changeOption",
                                                 "aria2.getGlobalOption",
                                                 "aria2.changeGlobalOption",
                                                 "aria2.getGlobalStat",
                                                 "aria2.purgeDownloadResult",
                                                 "aria2.removeDownloadResult",
                                                 "aria2.getVersion",
                                                 "aria2.getSessionInfo",
                                                 "aria2.shutdown",
                                                 "aria2.forceShutdown",
                                                 "aria2.saveSession",
                                                 "system.multicall",
                                                 "system.listMethods",
                                                 "system.listNotifications"};
  return Names;
}

const std::vector<std::string>& TRpcMethods::NotificationNames() {
  static const std::vector<std::string> Names = {"aria2.onDownloadStart", "aria2.onDownloadPause",
                                                 "aria2.onDownloadStop", "aria2.onDownloadComplete",
                                                 "aria2.onDownloadError"};
  return Names;
}

std::string TRpcMethods::Answer(const json& ARequest) {
  if (ARequest.is_array()) {
    // An empty batch, or one with more than MaxRpcCallsPerRequest calls, gets a single error with
    // a null id rather than an array.
    if (ARequest.empty() || ARequest.size() > MaxRpcCallsPerRequest) {
      return Dump({{"jsonrpc", "2.0"},
                   {"id", nullptr},
                   {"error", Error(rpcInvalidRequest, "a batch holds 1 to " +
                                                          std::to_string(MaxRpcCallsPerRequest) +
                                                          " calls")}});
    }
    std::string answers;
    for (const auto& call : ARequest) {
      std::string answer = AnswerOne(call);
      // Calls without an id produce no answer. A batch made only of such calls returns an empty
      // string, meaning nothing is sent back.
      if (answer.empty()) continue;
      answers += answers.empty() ? '[' : ',';
      answers += answer;
    }
    return answers.empty() ? std::string() : answers + ']';
  }
  return AnswerOne(ARequest);
}

std::string TRpcMethods::AnswerOne(const json& ACall) {
  json id = nullptr;
  bool notification = false;
  std::string result;
  json error;
  try {
    if (!ACall.is_object()) throw ERpcError(rpcInvalidRequest, "a call must be an object");
    const auto idIt = ACall.find("id");
    // An id that is present but null still makes a call, answered with "id":null; only a missing
    // id makes a notification. An id of another type is answered with a null id, since id is not
    // yet set.
    notification = idIt == ACall.end();
    if (!notification) {
      if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null())
        throw ERpcError(rpcInvalidRequest, "id must be a string or a number");
      id = *idIt;
    }
    const auto method = ACall.find("method");
    if (method == ACall.end() || !method->is_string())
      throw ERpcError(rpcInvalidRequest, "method must be a string");
    // Absent params count as an empty array.
    json params = ACall.value("params", json::array());
    if (!params.is_array()) throw ERpcError(rpcInvalidParams, "params must be an array");
    // A leading "token:..." string is dropped, so parameter indexes below start at the method's
    // own first argument.
    if (!params.empty() && params[0].is_string() &&
        params[0].get<std::string>().rfind("token:", 0) == 0)
      params.erase(params.begin());
    result = Result(method->get<std::string>(), params);
  } catch (const ERpcError& e) {
    error = Error(e.Code(), e.what());
  } catch (const json::exception& e) {
    error = Error(rpcInvalidParams, e.what());
  } catch (const std::exception& e) {
    error = Error(rpcInternalError, e.what());
  }
  // A notification's result and any error are discarded once the call has run.
  if (notification) return {};
  // The envelope is written around the result's text, which may be large: it is not copied
  // into a document again.
  std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":" + Dump(id);
  if (error.is_null()) {
    answer += ",\"result\":";
    answer += result;
  } else {
    answer += ",\"error\":" + Dump(error);
  }
  answer += '}';
  return answer;
}

std::string TRpcMethods::Multicall(const json& AParams) {
  // The parameters hold a single array of objects, each with methodName and optional params.
  if (AParams.empty() || !AParams[0].is_array())
    BadParams("system.multicall takes an array of calls");
  const json& calls = AParams[0];
  if (calls.size() > MaxRpcCallsPerRequest)
    throw ERpcError(rpcRefused, "a multicall holds at most " +
                                    std::to_string(MaxRpcCallsPerRequest) + " calls");
  std::string results = "[";
  for (const auto& call : calls) {
    // results starts as "[", so a comma goes before every entry but the first.
    if (results.size() > 1) results += ',';
    try {
      if (!call.is_object() || !call.contains("methodName") || !call["methodName"].is_string())
        throw ERpcError(rpcInvalidRequest, "each call needs a methodName");
      const std::string name = call["methodName"].get<std::string>();
      // A nested multicall is refused per entry, which keeps the recursion to one level.
      if (name == "system.multicall") throw ERpcError(rpcRefused, "multicalls do not nest");
      json params = call.value("params", json::array());
      if (!params.is_array()) BadParams("params must be an array");
      if (!params.empty() && params[0].is_string() &&
          params[0].get<std::string>().rfind("token:", 0) == 0)
        params.erase(params.begin());
      // Each success is the result wrapped in a one-element array.
      results += '[' + Result(name, params) + ']';
    } catch (const ERpcError& e) {
      // A failing entry becomes an error object in its own slot, and later entries still run; only
      // successes get the extra array around them.
      results += Dump(Error(e.Code(), e.what()));
    } catch (const json::exception& e) {
      results += Dump(Error(rpcInvalidParams, e.what()));
    }
  }
  return results + ']';
}

json TRpcMethods::AddUri(const json& AParams) {
  if (AParams.empty() || !AParams[0].is_array() || AParams[0].empty())
    BadParams("addUri takes an array of links");
  // Mirrors of one file are not taken apart yet: the first link is the job's.
  if (!AParams[0][0].is_string()) BadParams("a link must be a string");
  const std::string url = AParams[0][0].get<std::string>();
  TRpcAddOptions options;
  if (AParams.size() > 1) {
    const json& given = AParams[1];
    if (!given.is_object()) BadParams("options must be an object");
    std::string referer;
    std::string agent;
    for (const auto& [name, value] : given.items()) {
      if (name == "dir") {
        options.Dir = OptionText(value, name);
      } else if (name == "out") {
        options.Out = OptionText(value, name);
      } else if (name == "split" || name == "max-connection-per-server") {
        // split and max-connection-per-server set the same connection count, and when both are
        // given the larger wins: split 4 with max-connection-per-server 8 gives 8.
        options.Connections =
            std::max<int>(options.Connections, int(OptionInteger(value, name, 1, 16)));
      } else if (name == "header") {
        // header accepts a single line or an array of lines; each is passed to Add as given.
        if (value.is_array()) {
          for (const auto& line : value) options.Headers.push_back(OptionText(line, name));
        } else {
          options.Headers.push_back(OptionText(value, name));
        }
      } else if (name == "referer") {
        referer = OptionText(value, name);
      } else if (name == "user-agent") {
        agent = OptionText(value, name);
      } else if (name == "pause") {
        options.Pause = OptionBool(value, name);
      } else if (name == "checksum") {
        options.Checksum = OptionText(value, name);
      } else if (name == "max-download-limit") {
        options.SpeedLimit = OptionRate(value, name);
      }
      // Other options of the protocol have no counterpart here and are ignored, as clients
      // send many of them by default.
    }
    // Referer and User-Agent are added after the loop, so they follow any explicit header lines. A
    // referer of "*" adds no header.
    if (!referer.empty() && referer != "*") options.Headers.push_back("Referer: " + referer);
    if (!agent.empty()) options.Headers.push_back("User-Agent: " + agent);
  }
  return FJobs.Add(url, options);
}

std::string TRpcMethods::Tell(const std::vector<TRpcJobView>& AJobs, const json& AKeys) {
  const TRpcKeys keys = TRpcKeys::Parse(AKeys);
  TJsonText text;
  // About what a full status takes, so the text grows once rather than a dozen times.
  text.Reserve(AJobs.size() * 640 + 2);
  text.BeginArray();
  for (const TRpcJobView& job : AJobs) FJobs.WriteStatus(text, job, keys);
  text.EndArray();
  return text.Take();
}

std::string TRpcMethods::Result(const std::string& AMethod, const json& AParams) {
  if (AMethod == "system.multicall") return Multicall(AParams);
  if (AMethod == "aria2.tellStatus") {
    // View runs before the keys are parsed, so an unknown GID is reported ahead of a bad keys
    // argument.
    const TRpcJobView job = FJobs.View(Gid(AParams));
    TJsonText text;
    FJobs.WriteStatus(text, job, TRpcKeys::Parse(AParams.size() > 1 ? AParams[1] : json()));
    return text.Take();
  }
  if (AMethod == "aria2.tellActive") {
    std::vector<TRpcJobView> active;
    for (const TRpcJobView& job : FJobs.Snapshot()) {
      if (job.State == TRpcState::Active) active.push_back(job);
    }
    // tellActive takes only the keys; with no parameters every field is written.
    return Tell(active, AParams.empty() ? json() : AParams[0]);
  }
  if (AMethod == "aria2.tellWaiting" || AMethod == "aria2.tellStopped") {
    const bool waiting = AMethod == "aria2.tellWaiting";
    std::vector<TRpcJobView> all;
    for (const TRpcJobView& job : FJobs.Snapshot()) {
      // For tellStopped, active jobs are excluded and waiting or paused ones fail isWaiting ==
      // false, so only error, complete and removed jobs remain.
      const bool isWaiting = job.State == TRpcState::Waiting || job.State == TRpcState::Paused;
      if (isWaiting == waiting && job.State != TRpcState::Active) all.push_back(job);
    }
    const long long offset = IntegerAt(AParams, 0, "offset");
    const long long count = IntegerAt(AParams, 1, "num");
    if (count < 0) BadParams("num must not be negative");
    std::vector<TRpcJobView> slice;
    const long long size = static_cast<long long>(all.size());
    // A negative offset counts from the end and walks back towards the front.
    const long long step = offset < 0 ? -1 : 1;
    // With five jobs, offset 1 and num 2 give jobs 1 and 2; offset -1 and num 2 give jobs 4 and 3,
    // last first; offset -6 starts at -1 and yields nothing.
    for (long long i = offset < 0 ? size + offset : offset;
         i >= 0 && i < size && static_cast<long long>(slice.size()) < count; i += step)
      slice.push_back(all[static_cast<std::size_t>(i)]);
    return Tell(slice, AParams.size() > 2 ? AParams[2] : json());
  }
  // Every other method builds a document, which is dumped here.
  return Dump(Call(AMethod, AParams));
}

json TRpcMethods::GlobalOption() {
  TclMultiDownLoader* dl = FJobs.DownLoader();
  // timeout is TimeOut() divided by 1000, so 30000 reports "30"; split shows the items' default,
  // not a per-job value.
  return {{"dir", dl->LocalFolder()},
          {"max-concurrent-downloads", Decimal(dl->MaxStartedItems())},
          {"max-overall-download-limit", Decimal(dl->SpeedLimit())},
          {"max-download-limit", Decimal(dl->JobSpeedLimit())},
          {"split", Decimal(TclDownLoadItem::DefaultThreadCount)},
          {"max-connection-per-server", Decimal(TclDownLoadItem::DefaultThreadCount)},
          {"timeout", Decimal(dl->TimeOut() / 1000)},
          {"max-tries", Decimal(dl->TryCount())}};
}

void TRpcMethods::ChangeGlobalOption(const json& AOptions) {
  if (!AOptions.is_object()) BadParams("options must be an object");
  TclMultiDownLoader* dl = FJobs.DownLoader();
  // Every value is checked before any is applied, so a refused call changes nothing.
  for (const auto& [name, value] : AOptions.items()) {
    if (name == "max-concurrent-downloads") {
      OptionInteger(value, name, 1, 100);
    } else if (name == "max-overall-download-limit" || name == "max-download-limit") {
      OptionRate(value, name);
    } else {
      // Any other name, including ones getGlobalOption reports such as dir, refuses the whole
      // call.
      throw ERpcError(rpcRefused, "option " + name + " cannot be changed");
    }
  }
  for (const auto& [name, value] : AOptions.items()) {
    if (name == "max-concurrent-downloads") {
      dl->SetMaxStartedItems(int(OptionInteger(value, name, 1, 100)));
    } else if (name == "max-overall-download-limit") {
      dl->SetSpeedLimit(OptionRate(value, name));
    } else {
      // Only max-download-limit can reach this branch, since the first pass threw on every other
      // name.
      dl->SetJobSpeedLimit(OptionRate(value, name));
    }
  }
}

json TRpcMethods::Call(const std::string& AMethod, const json& AParams) {
  if (IsUnsupported(AMethod))
    throw ERpcError(rpcMethodNotFound, AMethod +
                                           " is not supported: torrents and Metalink "
                                           "are not offered over remote control");
  // The name lists convert to JSON arrays of strings.
  if (AMethod == "system.listMethods") return MethodNames();
  if (AMethod == "system.listNotifications") return NotificationNames();
  if (AMethod == "aria2.addUri") return AddUri(AParams);
  // getFiles and getUris take their parts of the full Status document, so they share its
  // unknown-GID error; getUris reads the first file only.
  if (AMethod == "aria2.getFiles") return FJobs.Status(Gid(AParams))["files"];
  if (AMethod == "aria2.getUris") return FJobs.Status(Gid(AParams))["files"][0]["uris"];
  if (AMethod == "aria2.pause" || AMethod == "aria2.forcePause") {
    FJobs.Pause(Gid(AParams));
    // The reply echoes the GID as the caller sent it, before case folding.
    return AParams[0];
  }
  if (AMethod == "aria2.unpause") {
    FJobs.Unpause(Gid(AParams));
    return AParams[0];
  }
  if (AMethod == "aria2.remove" || AMethod == "aria2.forceRemove") {
    FJobs.Remove(Gid(AParams));
    return AParams[0];
  }
  if (AMethod == "aria2.pauseAll" || AMethod == "aria2.forcePauseAll") {
    // Each list is taken before its loop starts; jobs in any other state are left as they are.
    for (const auto& gid : FJobs.Active()) FJobs.Pause(gid);
    for (const auto& gid : FJobs.Waiting()) FJobs.Pause(gid);
    return "OK";
  }
  if (AMethod == "aria2.unpauseAll") {
    for (const TRpcJobView& job : FJobs.Snapshot()) {
      // Gid points at the string TRpcJobs holds, which stays valid while the job exists.
      if (job.State == TRpcState::Paused) FJobs.Unpause(*job.Gid);
    }
    return "OK";
  }
  if (AMethod == "aria2.removeDownloadResult") {
    FJobs.RemoveResult(Gid(AParams));
    return "OK";
  }
  if (AMethod == "aria2.purgeDownloadResult") {
    FJobs.PurgeResults();
    return "OK";
  }
  if (AMethod == "aria2.changePosition") {
    const std::string gid = Gid(AParams);
    // pos is clamped to plus or minus 1,000,000 before the int conversion, so a huge value cannot
    // overflow int.
    return FJobs.ChangePosition(
        gid, int(std::clamp<long long>(IntegerAt(AParams, 1, "pos"), -1000000, 1000000)),
        StringAt(AParams, 2, "how"));
  }
  if (AMethod == "aria2.getOption") {
    const json status = FJobs.Status(Gid(AParams));
    // Status has already raised for an unknown GID by this point, so item is looked up only for a
    // job that exists.
    TclDownLoadItem* item = FJobs.Find(Gid(AParams));
    const std::string path = item->LocalFile();
    return {{"dir", status["dir"]},
            {"out", path.substr(path.rfind('/') + 1)},
            {"split", Decimal(item->ThreadCount())},
            {"max-connection-per-server", Decimal(item->ThreadCount())}};
  }
  if (AMethod == "aria2.changeOption") {
    const std::string gid = Gid(AParams);
    if (AParams.size() < 2 || !AParams[1].is_object()) BadParams("options must be an object");
    // Every name is checked before any value is applied; the values themselves are range-checked
    // one by one in the second loop.
    for (const auto& [name, value] : AParams[1].items()) {
      if (name != "split" && name != "max-connection-per-server")
        throw ERpcError(rpcRefused, "option " + name + " cannot be changed");
    }
    for (const auto& [name, value] : AParams[1].items())
      FJobs.SetConnections(gid, int(OptionInteger(value, name, 1, 16)));
    return "OK";
  }
  if (AMethod == "aria2.getGlobalOption") return GlobalOption();
  if (AMethod == "aria2.changeGlobalOption") {
    if (AParams.empty()) BadParams("options must be an object");
    ChangeGlobalOption(AParams[0]);
    return "OK";
  }
  if (AMethod == "aria2.getGlobalStat") {
    long long speed = 0;
    long long active = 0;
    long long waiting = 0;
    long long stopped = 0;
    for (const TRpcJobView& job : FJobs.Snapshot()) {
      // Only active jobs add to downloadSpeed. Waiting and paused jobs count as waiting, and every
      // other state counts as stopped.
      if (job.State == TRpcState::Active) {
        ++active;
        speed += FJobs.Speed(job);
      } else if (job.State == TRpcState::Waiting || job.State == TRpcState::Paused) {
        ++waiting;
      } else {
        ++stopped;
      }
    }
    // numStoppedTotal repeats numStopped, and uploadSpeed is always "0".
    return {{"downloadSpeed", Decimal(speed)}, {"uploadSpeed", "0"},
            {"numActive", Decimal(active)},    {"numWaiting", Decimal(waiting)},
            {"numStopped", Decimal(stopped)},  {"numStoppedTotal", Decimal(stopped)}};
  }
  if (AMethod == "aria2.getVersion")
    return {{"version", QUILLET_VERSION},
            {"enabledFeatures", json::array({"HTTPS", "GZip", "Message Digest"})}};
  if (AMethod == "aria2.getSessionInfo") return {{"sessionId", FSessionId}};
  if (AMethod == "aria2.saveSession") {
    // A host without the hook and one whose hook returns false get the same refusal.
    if (!FHooks.SaveSession || !FHooks.SaveSession())
      throw ERpcError(rpcRefused, "the session could not be saved");
    return "OK";
  }
  if (AMethod == "aria2.shutdown" || AMethod == "aria2.forceShutdown") {
    if (!FHooks.Shutdown) throw ERpcError(rpcRefused, "this host cannot be shut down remotely");
    // The flag is true for forceShutdown and false for shutdown.
    FHooks.Shutdown(AMethod == "aria2.forceShutdown");
    return "OK";
  }
  // Any name that matches no branch above ends here as method-not-found.
  throw ERpcError(rpcMethodNotFound, "no method " + AMethod);
}
