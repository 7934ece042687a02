// The published checksum lists a run has fetched, by URL. Every job of a folder asks for the
// same folder-wide lists (SHA256SUMS ...), so each list is fetched once per downloader and the
// text (or its absence) is kept for the rest of the run.
//
// A server that refuses a list with 503 or 429 (it is busy, or the job holds all the
// connections it allows a client) is asked for no further list in this run: every other
// list would be refused too, one connection and one refusal each, and the lists are only
// ever a bonus.
//
// Threads: any thread may call Get; the jobs' digest checkers call it from their own worker
// threads. The first caller of a URL fetches it; later callers of the same URL wait for that
// fetch instead of sending their own.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class TclSidecarCache {
 public:
  // The most bytes a list may have; a longer one is no list.
  static constexpr std::int64_t MaxListSize = 4 * 1024 * 1024;

  // AURL's text, or nothing when it could not be fetched (any failure, any status but 200).
  using TFetch = std::function<std::optional<std::string>(const std::string& AURL)>;

  TclSidecarCache();
  // The fetch of lists not held yet; the default uses FetchSmallResource with the time-out.
  void SetFetch(TFetch AFetch);
  void SetTimeOut(int AMilliseconds);

  std::optional<std::string> Get(const std::string& AURL);
  // How many lists were fetched (each URL counts once).
  int FetchCount() const;

 private:
  mutable std::mutex FLock;
  TFetch FFetch;
  int FTimeOut = 30000;
  std::map<std::string, std::shared_future<std::optional<std::string>>> FLists;
  // Scheme, host and port of the servers that refused a list (with the default fetch).
  std::set<std::string> FRefusedServers;
};

// Fetches a small resource through the internet layer on the calling thread: an HTTP(S) GET
// answered 200 (redirects followed), or an FTP file. Nothing when it fails, takes longer than
// ATimeOut milliseconds between reads, or holds more than AMaxBytes bytes. AStatus, when
// given, receives the HTTP answer's status (0 without one).
std::optional<std::string> FetchSmallResource(const std::string& AURL, int ATimeOut,
                                              std::int64_t AMaxBytes, int* AStatus = nullptr);
