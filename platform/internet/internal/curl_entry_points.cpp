// libcurl's functions as the layer calls them, each a call through the entry point of the
// library loaded at first use (loaded_library.h). The signatures are the header's, so a
// mismatch fails to compile; the option-taking ones pass their one variadic argument on as
// the type the option's number range gives it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/internet/internal/loaded_library.h"

static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8,
              "the entry points are loaded from libcurl.so.4");

namespace {

constexpr TLoadedLibrary Curl = TLoadedLibrary::Curl;

// Calls AForward with the variadic argument of an option numbered AOption: a long below
// 10000, a curl_off_t from 30000 to 39999, and otherwise a pointer (data, callback or blob;
// any pointer type carries a callback through unchanged).
template <typename TForward>
auto WithOptionArgument(int AOption, va_list AArgs, TForward AForward) {
  if (AOption < CURLOPTTYPE_OBJECTPOINT) return AForward(va_arg(AArgs, long));
  if (AOption >= CURLOPTTYPE_OFF_T && AOption < CURLOPTTYPE_BLOB) {
    return AForward(va_arg(AArgs, curl_off_t));
  }
  return AForward(va_arg(AArgs, void*));
}

}  // namespace

CURLcode curl_global_init(long flags) {
  QUILLET_ENTRY_POINT(Curl, curl_global_init);
  return entry(flags);
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  QUILLET_ENTRY_POINT(Curl, curl_version_info);
  return entry(stamp);
}

void curl_free(void* p) {
  QUILLET_ENTRY_POINT(Curl, curl_free);
  entry(p);
}

time_t curl_getdate(const char* p, const time_t* unused) {
  QUILLET_ENTRY_POINT(Curl, curl_getdate);
  return entry(p, unused);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  QUILLET_ENTRY_POINT(Curl, curl_slist_append);
  return entry(list, data);
}

void curl_slist_free_all(curl_slist* list) {
  QUILLET_ENTRY_POINT(Curl, curl_slist_free_all);
  entry(list);
}

CURL* curl_easy_init() {
  QUILLET_ENTRY_POINT(Curl, curl_easy_init);
  return entry();
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  QUILLET_ENTRY_POINT(Curl, curl_easy_setopt);
  va_list args;
  va_start(args, option);
  const CURLcode code =
      WithOptionArgument(option, args, [&](auto AValue) { return entry(curl, option, AValue); });
  va_end(args);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  QUILLET_ENTRY_POINT(Curl, curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every kind of information is written through a pointer
  va_end(args);
  return entry(curl, info, out);
}

CURLcode curl_easy_perform(CURL* curl) {
  QUILLET_ENTRY_POINT(Curl, curl_easy_perform);
  return entry(curl);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  QUILLET_ENTRY_POINT(Curl, curl_easy_pause);
  return entry(handle, bitmask);
}

void curl_easy_cleanup(CURL* curl) {
  QUILLET_ENTRY_POINT(Curl, curl_easy_cleanup);
  entry(curl);
}

CURLM* curl_multi_init() {
  QUILLET_ENTRY_POINT(Curl, curl_multi_init);
  return entry();
}

CURLMcode curl_multi_setopt(CURLM* multi_handle, CURLMoption option, ...) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_setopt);
  va_list args;
  va_start(args, option);
  const CURLMcode code = WithOptionArgument(
      option, args, [&](auto AValue) { return entry(multi_handle, option, AValue); });
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi_handle, CURL* curl_handle) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_add_handle);
  return entry(multi_handle, curl_handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi_handle, CURL* curl_handle) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_remove_handle);
  return entry(multi_handle, curl_handle);
}

CURLMcode curl_multi_perform(CURLM* multi_handle, int* running_handles) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_perform);
  return entry(multi_handle, running_handles);
}

CURLMcode curl_multi_poll(CURLM* multi_handle, curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_poll);
  return entry(multi_handle, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi_handle) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_wakeup);
  return entry(multi_handle);
}

CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_info_read);
  return entry(multi_handle, msgs_in_queue);
}

CURLMcode curl_multi_cleanup(CURLM* multi_handle) {
  QUILLET_ENTRY_POINT(Curl, curl_multi_cleanup);
  return entry(multi_handle);
}

CURLSH* curl_share_init() {
  QUILLET_ENTRY_POINT(Curl, curl_share_init);
  return entry();
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  QUILLET_ENTRY_POINT(Curl, curl_share_setopt);
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    code = entry(share, option, va_arg(args, int));  // a curl_lock_data, passed as an int
  } else {
    code = entry(share, option, va_arg(args, void*));  // a lock callback or its user data
  }
  va_end(args);
  return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  QUILLET_ENTRY_POINT(Curl, curl_share_cleanup);
  return entry(share);
}

CURLU* curl_url() {
  QUILLET_ENTRY_POINT(Curl, curl_url);
  return entry();
}

void curl_url_cleanup(CURLU* handle) {
  QUILLET_ENTRY_POINT(Curl, curl_url_cleanup);
  entry(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  QUILLET_ENTRY_POINT(Curl, curl_url_get);
  return entry(handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  QUILLET_ENTRY_POINT(Curl, curl_url_set);
  return entry(handle, what, part, flags);
}
