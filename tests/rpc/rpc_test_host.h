// A remote-control host in the test program: a download manager whose thread is the test's,
// the listener on a free port, and an HTTP client (libcurl) that calls it from another thread
// while the test thread serves the engine's messages.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "platform/messages/message_queue.h"
#include "rpc/rpc_host.h"

namespace rpc_test {

using json = nlohmann::json;

// Every TTestHost is configured with this secret; calls send it as "token:" followed by this text.
inline constexpr const char* Secret = "test-secret-0123";

// Status stays 0 when libcurl got no answer; Headers hold the raw lines without CR or LF, status
// line included.
struct THttpAnswer {
  long Status = 0;
  std::string Body;
  std::vector<std::string> Headers;
  // Matches by prefix, so a header name alone or a name with its value can be asked for.
  bool HasHeader(const std::string& ALine) const {
    for (const auto& line : Headers) {
      if (line.rfind(ALine, 0) == 0) return true;
    }
    return false;
  }
  // Throws when the body is not JSON.
  json Json() const { return json::parse(Body); }
};

// libcurl write callback: appends each chunk to the std::string passed as AOut; returning the full
// size tells libcurl all of it was taken.
inline std::size_t CollectBody(char* AData, std::size_t ASize, std::size_t ACount, void* AOut) {
  static_cast<std::string*>(AOut)->append(AData, ASize * ACount);
  return ASize * ACount;
}

// libcurl header callback, called once per header line: stores the line without its line ending in
// the vector passed as AOut, so the blank line ending the head becomes an empty string.
inline std::size_t CollectHeader(char* AData, std::size_t ASize, std::size_t ACount, void* AOut) {
  std::string line(AData, ASize * ACount);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  static_cast<std::vector<std::string>*>(AOut)->push_back(line);
  return ASize * ACount;
}

// One blocking HTTP request (libcurl); runs on a thread of its own in the tests.
inline THttpAnswer HttpRequest(int APort, const std::string& ABody,
                               const std::vector<std::string>& AHeaders,
                               const std::string& AMethod = "POST") {
  THttpAnswer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(APort) + "/jsonrpc";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment so the call reaches the loopback listener directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (AMethod == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ABody.data());
    // The explicit size lets a body of any length or content be sent, not only up to its first
    // NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, AMethod.c_str());
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty Expect header keeps libcurl from waiting for a 100 Continue answer before it sends a
  // large body.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& line : AHeaders) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.Headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_perform(curl);
  // If no answer came, the response code reads 0 and so does Status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// Owns a TclMultiDownLoader and a TRpcHost built on it; both are driven from the thread that made
// the host, which must keep calling PumpUntil for the listener and the engine to progress.
class TTestHost {
 public:
  explicit TTestHost(const std::string& AFolder, TRpcHostConfig AConfig = {}) {
    FDownLoader = new TclMultiDownLoader(nullptr);
    FDownLoader->SetLocalFolder(AFolder);
    ApplyFrontEndProfile(*FDownLoader);
    // Port 0 lets the system pick a free port, read back with Port(); every test host uses Secret,
    // whatever the config says.
    AConfig.Server.Port = 0;
    AConfig.Server.Secret = Secret;
    FHost = std::make_unique<TRpcHost>(FDownLoader, std::move(AConfig));
    FHost->Start();
  }
  ~TTestHost() {
    // Stops the downloads and serves messages until the engine is idle, then destroys the RPC host
    // before freeing the downloader it was given.
    FDownLoader->Stop(nullptr);
    PumpUntil([&] { return !FDownLoader->IsBusy(); });
    FHost.reset();
    TComponent::Free(FDownLoader);
  }
  TRpcHost& Host() { return *FHost; }
  TclMultiDownLoader& DownLoader() { return *FDownLoader; }
  int Port() const { return FHost->Port(); }

  // Serves the engine's messages until ADone holds (at most a minute).
  void PumpUntil(const std::function<bool()>& ADone) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // ADone is checked before each round, so a condition already true returns at once. Each round
    // waits for a message, handles the queued ones and lets the host serve its listener.
    while (!ADone() && std::chrono::steady_clock::now() < end) {
      WaitMessage(20);
      ProcessMessages();
      if (FHost) FHost->Serve();
    }
  }

  THttpAnswer Http(const std::string& ABody, const std::vector<std::string>& AHeaders = {},
                   const std::string& AMethod = "POST") {
    const int port = Port();
    // The request runs on another thread because this one has to serve the listener; a blocking
    // call here would never be answered.
    auto future =
        std::async(std::launch::async, [=] { return HttpRequest(port, ABody, AHeaders, AMethod); });
    PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  THttpAnswer Http(const json& ARequest, const std::vector<std::string>& AHeaders = {}) {
    return Http(ARequest.dump(), AHeaders);
  }
  // A call with the token; the whole answer object.
  json Call(const std::string& AMethod, json AParams = json::array()) {
    // The token goes first in params, ahead of the caller's own parameters.
    AParams.insert(AParams.begin(), std::string("token:") + Secret);
    return Http(json{{"jsonrpc", "2.0"}, {"id", "t"}, {"method", AMethod}, {"params", AParams}})
        .Json();
  }
  json Result(const std::string& AMethod, json AParams = json::array()) {
    const json answer = Call(AMethod, std::move(AParams));
    EXPECT_TRUE(answer.contains("result")) << AMethod << ": " << answer.dump();
    // Returns null when the answer has no result, after recording a failure.
    return answer.value("result", json());
  }
  std::string StatusOf(const std::string& AGid) {
    return Result("aria2.tellStatus", {AGid, {"status"}})["status"];
  }
  void WaitForStatus(const std::string& AGid, const std::string& AStatus) {
    // Each poll is itself an RPC call; after the 60 s limit the EXPECT records the last status
    // seen.
    PumpUntil([&] { return StatusOf(AGid) == AStatus; });
    EXPECT_EQ(StatusOf(AGid), AStatus);
  }

 private:
  TclMultiDownLoader* FDownLoader = nullptr;
  std::unique_ptr<TRpcHost> FHost;
};

}  // namespace rpc_test
