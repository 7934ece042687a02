#include "platform/internet/internal/curl_transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/internet/internal/open_ahead.h"
#include "platform/internet/internal/tls_verify.h"

namespace {

// Large enough that a fast link is read in few system calls, and that most reads of a
// download's blocks find their bytes already held (see kPendingLimit).
constexpr long kReceiveBufferSize = 128 * 1024;

// Bytes curl delivers beyond what the reader asked for are kept by the layer while fewer than
// this many are waiting to be read; only then is the transfer paused. A paused chunk is
// buffered and copied again inside curl and delivered once more on resumption, so pausing on
// every read would copy each byte several times.
constexpr std::size_t kPendingLimit = kReceiveBufferSize;

// Upper bound of one wait in Drive; curl's own timers and wake-ups end it sooner.
constexpr int kMaxPollMs = 1000;

using TClock = std::chrono::steady_clock;

// Unregisters on every way out of Drive, before the multi can go back to the pool.
class TWaiterScope {
 public:
  TWaiterScope(TRootHandle& root, CURLM* multi) : FRoot(root), FMulti(multi) {
    FRoot.RegisterWaiter(FMulti);
  }
  ~TWaiterScope() { FRoot.UnregisterWaiter(FMulti); }

 private:
  TRootHandle& FRoot;
  CURLM* FMulti;
};

}  // namespace

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TTransfer::TTransfer(TInternetHandle& owner)
    : FOwner(owner), FCertCheck(std::make_shared<TCertCheck>()) {
  FEasy = curl_easy_init();
}

TTransfer::~TTransfer() {
  // Taken out first: an unfinished exchange closes its connection, so the multi goes back
  // holding only connections whose exchanges completed.
  Stop();
  curl_easy_cleanup(FEasy);
  if (FMulti) ConnectionPool().Return(FMultiKey, FMulti);
}

void TTransfer::ApplyCommonOptions(const THandleSettings& settings) {
  TRootHandle& root = FOwner.Root();
  curl_easy_setopt(FEasy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorText);
  curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FEasy, CURLOPT_SHARE, root.Share());
  curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TTransfer::WriteCallback);
  curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TTransfer::HeaderCallback);
  curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.ConnectTimeoutMs));
  FConnectTimeoutMs = settings.ConnectTimeoutMs;
  FOpenAhead = settings.OpenAhead;
  curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETFUNCTION, &TTransfer::OpenSocketCallback);
  curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_SOCKOPTFUNCTION, &TTransfer::SocketOptionCallback);
  curl_easy_setopt(FEasy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, &TTransfer::PrereqCallback);
  curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
  FReceiveTimeoutMs = settings.ReceiveTimeoutMs;
  if (!root.CaFile().empty()) {
    curl_easy_setopt(FEasy, CURLOPT_CAINFO, root.CaFile().c_str());
    curl_easy_setopt(FEasy, CURLOPT_CAPATH, nullptr);
  }
  // A fresh check per settings: a connection made under earlier settings keeps its own.
  FCertCheck = std::make_shared<TCertCheck>();
  FCertCheck->Flags = settings.SecurityFlags;
  curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYHOST,
                   (settings.SecurityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  constexpr DWORD kIgnoreAny = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                               SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                               SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  // A connection or TLS session accepted with an exception must not serve a later transfer
  // that does not grant it.
  bool lenient = (settings.SecurityFlags & kIgnoreAny) != 0;
  curl_easy_setopt(FEasy, CURLOPT_FORBID_REUSE, lenient ? 1L : 0L);
  curl_easy_setopt(FEasy, CURLOPT_SSL_SESSIONID_CACHE, lenient ? 0L : 1L);
  InstallCertCheck(FEasy, &FCertCheck);
}

curl_socket_t TTransfer::OpenSocketCallback(void* self, curlsocktype purpose,
                                            curl_sockaddr* address) {
  auto* transfer = static_cast<TTransfer*>(self);
  transfer->FTakenSocket = CURL_SOCKET_BAD;
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // A held connection was begun a while ago: one still not up is waited for briefly (and
    // never longer than this transfer would wait for its own), then this transfer connects.
    constexpr long kLongestHeldWaitMs = 2000;
    const long waitMs = transfer->FConnectTimeoutMs
                            ? std::min<long>(transfer->FConnectTimeoutMs, kLongestHeldWaitMs)
                            : kLongestHeldWaitMs;
    const int taken = OpenAhead().Take(address->family, address->socktype, address->protocol,
                                       &address->addr, address->addrlen, waitMs);
    if (taken >= 0) {
      transfer->FTakenSocket = taken;
      return taken;
    }
  }
  const curl_socket_t opened =
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  // The connections ahead are opened once this one is up (PrereqCallback): opened first,
  // they would reach a server that caps a client's connections before this request does.
  if (opened != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN && transfer->FOpenAhead > 0) {
    TOpenedAddress a;
    a.Family = address->family;
    a.SockType = address->socktype;
    a.Protocol = address->protocol;
    a.Bytes.assign(reinterpret_cast<const char*>(&address->addr), address->addrlen);
    transfer->FOpenedAddresses.push_back(std::move(a));
  }
  return opened;
}

int TTransfer::PrereqCallback(void* self, char* primaryIp, char* /*localIp*/, int primaryPort,
                              int /*localPort*/) {
  auto* transfer = static_cast<TTransfer*>(self);
  if (transfer->FOpenAhead == 0 || transfer->FOpenedAddresses.empty()) {
    return CURL_PREREQFUNC_OK;
  }
  // Of the addresses tried for this connection (IPv6 and IPv4 may race), the one it was made to.
  for (const TOpenedAddress& a : transfer->FOpenedAddresses) {
    const auto* raw = reinterpret_cast<const sockaddr*>(a.Bytes.data());
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.Family == AF_INET && a.Bytes.size() >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(raw);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
      port = ntohs(in->sin_port);
    } else if (a.Family == AF_INET6 && a.Bytes.size() >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(raw);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
      port = ntohs(in6->sin6_port);
    }
    if (port != primaryPort || !primaryIp || std::strcmp(text, primaryIp) != 0) continue;
    OpenAhead().Open(a.Family, a.SockType, a.Protocol, raw, static_cast<socklen_t>(a.Bytes.size()),
                     static_cast<int>(transfer->FOpenAhead));
    break;
  }
  // Once per request: a later exchange on the same handle (a retry, a redirect) opens none.
  transfer->FOpenedAddresses.clear();
  transfer->FOpenAhead = 0;
  transfer->FOwner.UpdateSettings([](THandleSettings& s) { s.OpenAhead = 0; });
  return CURL_PREREQFUNC_OK;
}

int TTransfer::SocketOptionCallback(void* self, curl_socket_t socket, curlsocktype /*purpose*/) {
  const auto* transfer = static_cast<TTransfer*>(self);
  return socket != CURL_SOCKET_BAD && socket == transfer->FTakenSocket
             ? CURL_SOCKOPT_ALREADY_CONNECTED
             : CURL_SOCKOPT_OK;
}

void TTransfer::Start() {
  Stop();
  FOpenedAddresses.clear();
  FDone = false;
  FResult = CURLE_OK;
  FStickyError = 0;
  FPending.clear();
  FPendingPos = 0;
  FPaused = false;
  FDiscardBody = false;
  FBodyStarted = false;
  FPosition = 0;
  FCertCheck->Refused = 0;
  FCertCheck->Accepted = false;
  FErrorText[0] = '\0';
  // Borrowed at the first exchange, not at creation, so that a handle opened while another
  // still exists can take over that one's connections once it is closed. An exchange with
  // another key (a redirect to another server) exchanges the multi for one of its own key.
  if (FMulti && FMultiKey != FConnectionKey) {
    ConnectionPool().Return(FMultiKey, FMulti);
    FMulti = nullptr;
  }
  if (!FMulti) {
    FMulti = ConnectionPool().Borrow(FConnectionKey);
    FMultiKey = FConnectionKey;
  }
  curl_multi_add_handle(FMulti, FEasy);
  FInMulti = true;
}

void TTransfer::Stop() {
  if (!FInMulti) return;
  curl_multi_remove_handle(FMulti, FEasy);
  FInMulti = false;
  FPaused = false;
}

void TTransfer::CollectDone() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(FMulti, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == FEasy) {
      FDone = true;
      FResult = msg->data.result;
    }
  }
}

DWORD TTransfer::Drive(const std::function<bool()>& ready) {
  if (!FInMulti) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  TWaiterScope waiter(FOwner.Root(), FMulti);
  auto lastProgress = TClock::now();
  FProgress = false;
  for (;;) {
    if (FOwner.IsAborted()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (FDone || ready()) return 0;
    int running = 0;
    FProgress = false;
    if (curl_multi_perform(FMulti, &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    CollectDone();
    auto now = TClock::now();
    if (FProgress) lastProgress = now;
    // A pass that received something is followed by another at once: more may be waiting.
    if (FDone || ready() || FProgress) continue;
    int waitMs = kMaxPollMs;
    if (FReceiveTimeoutMs) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
      if (idle >= static_cast<long long>(FReceiveTimeoutMs)) return ERROR_INTERNET_TIMEOUT;
      waitMs = static_cast<int>(std::min<long long>(waitMs, FReceiveTimeoutMs - idle));
    }
    if (curl_multi_poll(FMulti, nullptr, 0, waitMs, nullptr) != CURLM_OK)
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

std::size_t TTransfer::ReadHeld(char* buffer, std::size_t size) {
  if (FPendingPos >= FPending.size()) return 0;
  std::size_t n = std::min(size, FPending.size() - FPendingPos);
  std::memcpy(buffer, FPending.data() + FPendingPos, n);
  FPendingPos += n;
  FPosition += n;
  return n;
}

DWORD TTransfer::Read(char* buffer, std::size_t size, std::size_t* read) {
  *read = 0;
  if (FStickyError) {
    DWORD error = FStickyError;
    FStickyError = 0;
    return error;
  }
  if (FPendingPos < FPending.size()) {
    std::size_t n = std::min(size, FPending.size() - FPendingPos);
    std::memcpy(buffer, FPending.data() + FPendingPos, n);
    FPendingPos += n;
    *read = n;
  }
  if (*read < size && !FDone && FInMulti) {
    FDest = buffer + *read;
    FDestSpace = size - *read;
    FDestFilled = 0;
    if (FPaused) {
      FPaused = false;
      curl_easy_pause(FEasy, CURLPAUSE_CONT);  // hands the held chunk to WriteCallback now
    }
    // Returns once the bytes that have arrived are taken: the buffer is full, or a pass
    // delivered some and the next found nothing more waiting.
    const std::size_t held = *read;
    DWORD error = Drive([&] { return FDestSpace == 0 || (held + FDestFilled > 0 && !FProgress); });
    *read += FDestFilled;
    FDest = nullptr;
    FDestSpace = 0;
    if (error) {
      FPosition += *read;
      if (*read == 0) return error;
      FStickyError = error;
      return 0;
    }
  }
  FPosition += *read;
  if (FDone && FResult != CURLE_OK && FPendingPos >= FPending.size() && !FPaused) {
    DWORD error = MapResult(FResult);
    if (*read == 0) return error;
    FStickyError = error;
  }
  return 0;
}

void TTransfer::DiscardRest() {
  FDiscardBody = true;
  FPending.clear();
  FPendingPos = 0;
  if (FPaused) {
    FPaused = false;
    curl_easy_pause(FEasy, CURLPAUSE_CONT);
  }
}

bool TTransfer::FinishQuietly() {
  if (!FInMulti) return false;
  DiscardRest();
  return Drive([] { return false; }) == 0 && FDone && FResult == CURLE_OK;
}

bool TTransfer::FinishArrived() {
  if (!FInMulti) return false;
  DiscardRest();
  for (;;) {
    FProgress = false;
    int running = 0;
    if (curl_multi_perform(FMulti, &running) != CURLM_OK) return false;
    CollectDone();
    if (FDone) return FResult == CURLE_OK;
    if (!FProgress) return false;
  }
}

size_t TTransfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<TTransfer*>(self);
  std::size_t length = size * count;
  t->FProgress = true;
  if (t->FDiscardBody) return length;
  t->FBodyStarted = true;
  const std::size_t unread = t->FPending.size() - t->FPendingPos;
  if (t->FDestSpace == 0 && unread >= kPendingLimit) {
    t->FPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Read empties Pending before it lets curl deliver, so the caller's buffer takes the first
  // bytes and Pending keeps the rest in order.
  std::size_t n = std::min(length, t->FDestSpace);
  if (n > 0) {
    std::memcpy(t->FDest + t->FDestFilled, data, n);
    t->FDestFilled += n;
    t->FDestSpace -= n;
  }
  if (n < length) {
    // Appending keeps the order; the buffer starts over once everything in it was read.
    if (unread == 0) {
      t->FPending.clear();
      t->FPendingPos = 0;
    }
    t->FPending.insert(t->FPending.end(), data + n, data + length);
  }
  return length;
}

size_t TTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<TTransfer*>(self);
  std::size_t length = size * count;
  t->FProgress = true;
  if (t->OnHeaderLine) t->OnHeaderLine(std::string_view(data, length));
  return length;
}

bool TTransfer::ConnectionReset() const {
  // curl keeps errno only for connect failures; a reset while receiving shows in its text.
  long osError = 0;
  curl_easy_getinfo(FEasy, CURLINFO_OS_ERRNO, &osError);
  return osError == ECONNRESET || std::strstr(FErrorText, "reset by peer") != nullptr;
}

DWORD TTransfer::MapResult(CURLcode code) const {
  const bool ftp = FFtp;
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED:
      return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      // curl refuses a header line beyond its limit as a memory failure: before the body,
      // that is what it means.
      return !ftp && !FBodyStarted ? ERROR_HTTP_HEADER_SIZE_OVERFLOW : ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_PEER_FAILED_VERIFICATION:
      if (FCertCheck->Refused) return FCertCheck->Refused;
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case CURLE_SSL_CONNECT_ERROR:
      if (FCertCheck->Refused) return FCertCheck->Refused;
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_RECV_ERROR:
      // Headers beyond curl's limit in total are reported as a receive failure.
      if (std::strstr(FErrorText, "Too large response headers") ||
          std::strstr(FErrorText, "response too large"))
        return ERROR_HTTP_HEADER_SIZE_OVERFLOW;
      [[fallthrough]];
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
      return ConnectionReset() ? ERROR_INTERNET_CONNECTION_RESET
                               : ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
      if (ConnectionReset()) return ERROR_INTERNET_CONNECTION_RESET;
      [[fallthrough]];
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return ftp ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
    case CURLE_UPLOAD_FAILED:
      return ERROR_INTERNET_EXTENDED_ERROR;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}
