/*
 * Runs the JSON-RPC listener on one background thread with its own io_context. TImpl owns the
 * acceptor and the state the sessions share. THttpSession reads each HTTP request and checks its
 * Host, Origin and path; it then answers a POST itself or hands the stream to a TWsSession on a
 * WebSocket upgrade. Both kinds pass bodies through GateRpcBody: a wrong token is answered after a
 * growing delay, and an accepted request goes to Submit, whose reply is posted back onto the
 * server thread. Broadcast and Stop reach that thread only by posting.
 */
#include "rpc/rpc_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/rtl/ascii_case.h"
#include "rpc/rpc_gate.h"
#include "rpc/rpc_own_hosts.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The timeout is set before each HTTP read, and an upgrade removes it.
constexpr auto IdleTimeout = std::chrono::seconds(30);
// The first refused call waits 100 ms, and each further refusal doubles the wait.
constexpr int FirstFailureDelayMs = 100;

class TWsSession;

}  // namespace

// Held by shared_ptr, so sessions and pending replies keep it alive past TRpcServer's own
// reference.
struct TRpcServer::TImpl : std::enable_shared_from_this<TRpcServer::TImpl> {
  TRpcServerConfig Config;
  TRpcSubmit Submit;
  // Reset once the thread has ended, which destroys the handlers still queued and with them
  // the connections they hold.
  std::optional<asio::io_context> Io{std::in_place, 1};
  std::optional<tcp::acceptor> Acceptor{std::in_place, *Io};
  std::thread Thread;
  std::atomic<int> BoundPort{0};
  // The machine's own names a Host may give besides the loopback ones, when the listener
  // listens beyond loopback; set before the thread starts.
  std::vector<std::string> OwnHosts;
  // Atomic because Broadcast and the reply functions read it from other threads.
  std::atomic<bool> Stopped{false};
  // Server thread only.
  int Connections = 0;
  int Failures = 0;
  // Weak pointers list the open WebSocket sessions without keeping them alive; owner_less orders
  // them by control block, which stays valid after they expire.
  std::set<std::weak_ptr<TWsSession>, std::owner_less<std::weak_ptr<TWsSession>>> Sockets;

  void Accept();
  // The failure delay for the next refused call, counting it.
  std::chrono::milliseconds NextFailureDelay() {
    // Failures 0, 1 and 2 give 100, 200 and 400 ms. The shift stops at 10, so the value is at most
    // 102400 before MaxFailureDelayMs limits it.
    const int shift = std::min(Failures++, 10);
    return std::chrono::milliseconds(std::min(FirstFailureDelayMs << shift, MaxFailureDelayMs));
  }
  // The reply function handed to Submit: it carries AOnAnswer back onto the server thread.
  TRpcReply ReplyOnServer(std::function<void(std::string)> AOnAnswer) {
    auto self = shared_from_this();
    return [self, AOnAnswer = std::move(AOnAnswer)](std::string AAnswer) {
      // Once Stop has set Stopped, an answer is dropped instead of being posted to an io_context
      // that no longer runs.
      if (self->Stopped) return;
      asio::post(*self->Io, [AOnAnswer, answer = std::move(AAnswer)]() mutable {
        AOnAnswer(std::move(answer));
      });
    };
  }
  // Whether the request's Host names this listener.
  bool HostAllowed(const http::request<http::string_body>& ARequest) const {
    const std::string host = LowerAscii(std::string(ARequest[http::field::host]));
    // The port must match the bound one: "localhost:6800" passes only on a listener bound to 6800,
    // and a Host without a port never matches.
    const std::string port = ":" + std::to_string(BoundPort.load());
    if (host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port)
      return true;
    // OwnHosts is empty on a loopback listener, so there only the three loopback forms pass.
    return std::any_of(OwnHosts.begin(), OwnHosts.end(),
                       [&](const std::string& AName) { return host == AName + port; });
  }
  // "" when the request has no Origin; the origin when it is allowed; "-" when refused.
  std::string OriginVerdict(const http::request<http::string_body>& ARequest) const {
    const auto it = ARequest.find(http::field::origin);
    // A request without an Origin is let through, and no CORS headers are added to its answer.
    if (it == ARequest.end()) return "";
    const std::string origin(it->value());
    const auto& allowed = Config.AllowedOrigins;
    // The match is exact text, with no wildcard.
    return std::find(allowed.begin(), allowed.end(), origin) != allowed.end() ? origin : "-";
  }
};

namespace {

using TImplPtr = std::shared_ptr<TRpcServer::TImpl>;

// One WebSocket client: reads calls, writes answers and notifications in order.
class TWsSession : public std::enable_shared_from_this<TWsSession> {
 public:
  TWsSession(TImplPtr AServer, beast::tcp_stream AStream)
      : FServer(std::move(AServer)), FSocket(std::move(AStream)) {}
  ~TWsSession() { --FServer->Connections; }

  void Run(http::request<http::string_body> AUpgrade) {
    // Each WebSocket message is limited to BodyLimit, as HTTP bodies are.
    FSocket.read_message_max(FServer->Config.BodyLimit);
    // The HTTP idle deadline is removed; the WebSocket stream's own timeout settings take over.
    beast::get_lowest_layer(FSocket).expires_never();
    FSocket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto self = shared_from_this();
    FSocket.async_accept(AUpgrade, [self](beast::error_code AError) {
      if (AError) return;
      // Only sessions whose handshake finished join Sockets, so Broadcast writes only to accepted
      // streams.
      self->FServer->Sockets.insert(self);
      self->Read();
    });
  }

  void Send(std::string AText) {
    FOut.push_back(std::move(AText));
    // Only one async_write may run on a stream at a time. A write starts only when the queue was
    // empty, and each completion starts the next, so texts leave in Send order.
    if (FOut.size() == 1) WriteNext();
  }

 private:
  void Read() {
    auto self = shared_from_this();
    FSocket.async_read(FIn, [self](beast::error_code AError, std::size_t) {
      if (AError) return self->Close();
      std::string body = beast::buffers_to_string(self->FIn.data());
      self->FIn.consume(self->FIn.size());
      self->Handle(body);
      // The next read is started right after the body is handed off, so several calls may be
      // pending; their answers go out in the order the replies arrive.
      self->Read();
    });
  }

  void Handle(const std::string& ABody) {
    TRpcGateResult gate = GateRpcBody(ABody, FServer->Config.Secret);
    // Delayed and submitted answers hold only a weak pointer, so a session that has ended drops
    // them.
    std::weak_ptr<TWsSession> weak = shared_from_this();
    if (!gate.Pass) {
      if (!gate.Unauthorized) return Send(gate.Answer);
      // The timer captures itself so it lives until it fires; reading goes on during the delay.
      auto timer = std::make_shared<asio::steady_timer>(*FServer->Io, FServer->NextFailureDelay());
      timer->async_wait([weak, timer, answer = gate.Answer](beast::error_code) {
        if (auto self = weak.lock()) self->Send(answer);
      });
      return;
    }
    // Failures is shared by all connections, so one accepted call resets the delay for everyone.
    FServer->Failures = 0;
    FServer->Submit(std::move(gate.Request), FServer->ReplyOnServer([weak](std::string AAnswer) {
      auto self = weak.lock();
      // An empty answer means the request held only notifications, so nothing is sent.
      if (self && !AAnswer.empty()) self->Send(std::move(AAnswer));
    }));
  }

  void WriteNext() {
    auto self = shared_from_this();
    FSocket.text(true);
    FSocket.async_write(asio::buffer(FOut.front()), [self](beast::error_code AError, std::size_t) {
      if (AError) return self->Close();
      self->FOut.pop_front();
      if (!self->FOut.empty()) self->WriteNext();
    });
  }

  void Close() {
    FServer->Sockets.erase(weak_from_this());
    FOut.clear();
  }

  TImplPtr FServer;
  websocket::stream<beast::tcp_stream> FSocket;
  beast::flat_buffer FIn;
  std::deque<std::string> FOut;
};

// One HTTP connection: one request at a time (keep-alive), each checked and answered.
class THttpSession : public std::enable_shared_from_this<THttpSession> {
 public:
  THttpSession(TImplPtr AServer, tcp::socket ASocket)
      : FServer(std::move(AServer)), FStream(std::move(ASocket)) {}
  ~THttpSession() {
    if (!FUpgraded) --FServer->Connections;
  }

  void Read() {
    // A request_parser handles one message only, so each request gets a fresh one.
    FParser.emplace();
    FParser->body_limit(FServer->Config.BodyLimit);
    FParser->header_limit(16 * 1024);
    FStream.expires_after(IdleTimeout);
    auto self = shared_from_this();
    http::async_read(FStream, FBuffer, *FParser, [self](beast::error_code AError, std::size_t) {
      if (AError == http::error::body_limit) {
        // The false ends the connection after this answer instead of reading another request.
        return self->Answer(http::status::payload_too_large, "request too large", false);
      }
      if (AError) return self->Shutdown();
      self->Handle(self->FParser->release());
    });
  }

 private:
  void Handle(http::request<http::string_body> ARequest) {
    FKeepAlive = ARequest.keep_alive();
    // Cleared so that a refusal of this request does not carry CORS headers for an origin allowed
    // on an earlier one.
    FOrigin.clear();
    if (!FServer->HostAllowed(ARequest))
      return Answer(http::status::forbidden, "the Host header does not name this server");
    const std::string origin = FServer->OriginVerdict(ARequest);
    if (origin == "-") return Answer(http::status::forbidden, "this origin is not allowed");
    FOrigin = origin;
    const std::string target(ARequest.target());
    // "/jsonrpc" and "/jsonrpc?..." are accepted with any query ignored; "/jsonrpcx" gets 404.
    if (target != "/jsonrpc" && target.rfind("/jsonrpc?", 0) != 0)
      return Answer(http::status::not_found, "not found");
    // Host and Origin are checked before an upgrade, so a WebSocket handshake from a refused
    // origin gets the same 403 as a POST.
    if (websocket::is_upgrade(ARequest)) {
      // Set before the stream moves, so this session's destructor leaves the count to the
      // WebSocket session.
      FUpgraded = true;
      auto ws = std::make_shared<TWsSession>(FServer, std::move(FStream));
      ws->Run(std::move(ARequest));
      return;
    }
    // A browser preflight gets 204, with CORS headers added by Send when the origin was allowed.
    if (ARequest.method() == http::verb::options) return Answer(http::status::no_content, "");
    if (ARequest.method() != http::verb::post)
      return Answer(http::status::method_not_allowed, "use POST or a WebSocket");

    TRpcGateResult gate = GateRpcBody(ARequest.body(), FServer->Config.Secret);
    auto self = shared_from_this();
    if (!gate.Pass) {
      if (!gate.Unauthorized) return AnswerJson(gate.Answer);
      auto timer = std::make_shared<asio::steady_timer>(*FServer->Io, FServer->NextFailureDelay());
      // The delayed answer holds the session strongly, so the connection stays open until the
      // delay ends.
      timer->async_wait(
          [self, timer, answer = gate.Answer](beast::error_code) { self->AnswerJson(answer); });
      return;
    }
    FServer->Failures = 0;
    FServer->Submit(std::move(gate.Request), FServer->ReplyOnServer([self](std::string AAnswer) {
      self->AnswerJson(std::move(AAnswer));
    }));
  }

  void AnswerJson(std::string AAnswer) {
    // Only notifications were sent, so the answer is 204 with no body.
    if (AAnswer.empty()) return Answer(http::status::no_content, "");
    Send(http::status::ok, std::move(AAnswer), "application/json-rpc", FKeepAlive);
  }

  void Answer(http::status AStatus, std::string AText, bool AKeepAlive = true) {
    Send(AStatus, std::move(AText), "text/plain", AKeepAlive && FKeepAlive);
  }

  void Send(http::status AStatus, std::string ABody, const char* AType, bool AKeepAlive) {
    // 11 means HTTP/1.1.
    auto response = std::make_shared<http::response<http::string_body>>(AStatus, 11);
    response->set(http::field::server, "quillet");
    response->set(http::field::cache_control, "no-store");
    if (!FOrigin.empty()) {
      response->set(http::field::access_control_allow_origin, FOrigin);
      response->set(http::field::vary, "Origin");
      response->set(http::field::access_control_allow_methods, "POST, OPTIONS");
      response->set(http::field::access_control_allow_headers, "Content-Type");
      // Browsers may cache the preflight answer for 1728000 seconds (20 days).
      response->set(http::field::access_control_max_age, "1728000");
    }
    // A 204 carries no body, so type and body are set only for other statuses.
    if (AStatus != http::status::no_content) {
      response->set(http::field::content_type, AType);
      response->body() = std::move(ABody);
    }
    response->keep_alive(AKeepAlive);
    // Sets Content-Length from the body.
    response->prepare_payload();
    auto self = shared_from_this();
    // The response is captured so it outlives the asynchronous write.
    http::async_write(FStream, *response, [self, response](beast::error_code AError, std::size_t) {
      // With keep-alive, the next request is read; otherwise the send side is shut, and the
      // session ends once no handler holds it.
      if (AError || !response->keep_alive()) return self->Shutdown();
      self->Read();
    });
  }

  void Shutdown() {
    beast::error_code ignored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  TImplPtr FServer;
  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  std::string FOrigin;
  bool FKeepAlive = true;
  bool FUpgraded = false;
};

}  // namespace

void TRpcServer::TImpl::Accept() {
  auto self = shared_from_this();
  Acceptor->async_accept([self](beast::error_code AError, tcp::socket ASocket) {
    // Stop's closing of the acceptor ends the loop with operation_aborted; any other error skips
    // only that connection.
    if (AError == asio::error::operation_aborted || !self->Acceptor->is_open()) return;
    if (!AError) {
      // Beyond MaxConnections, the socket is closed at once without an answer.
      if (self->Connections >= self->Config.MaxConnections) {
        beast::error_code ignored;
        ASocket.close(ignored);
      } else {
        ++self->Connections;
        std::make_shared<THttpSession>(self, std::move(ASocket))->Read();
      }
    }
    self->Accept();
  });
}

TRpcServer::TRpcServer(TRpcServerConfig AConfig, TRpcSubmit ASubmit)
    : FImpl(std::make_shared<TImpl>()) {
  FImpl->Config = std::move(AConfig);
  FImpl->Submit = std::move(ASubmit);
}

TRpcServer::~TRpcServer() {
  Stop();
}

void TRpcServer::Start() {
  // Every request is gated by the secret, so an empty one stops the start.
  if (FImpl->Config.Secret.empty()) throw std::runtime_error("the remote control has no secret");
  beast::error_code error;
  const auto address = asio::ip::make_address(FImpl->Config.Address, error);
  if (error) throw std::runtime_error("bad listen address " + FImpl->Config.Address);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(FImpl->Config.Port));
  FImpl->Acceptor->open(endpoint.protocol(), error);
  // reuse_address lets a restarted server bind the port while old connections are still closing.
  if (!error) FImpl->Acceptor->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) FImpl->Acceptor->bind(endpoint, error);
  if (!error) FImpl->Acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error)
    throw std::runtime_error("cannot listen on " + FImpl->Config.Address + ":" +
                             std::to_string(FImpl->Config.Port) + ": " + error.message());
  // Reads the port actually bound, which differs from Config.Port when that is 0; Host checks and
  // Port() use it.
  FImpl->BoundPort = FImpl->Acceptor->local_endpoint().port();
  // Filled before the thread starts, so the server thread reads it without a lock.
  if (!address.is_loopback()) FImpl->OwnHosts = OwnHostNames();
  FImpl->Accept();
  FImpl->Thread = std::thread([impl = FImpl] { impl->Io->run(); });
}

void TRpcServer::Stop() {
  // Returns at once when Start never ran, and on a second call, since the thread is no longer
  // joinable after the join.
  if (!FImpl->Thread.joinable()) return;
  // Set first so replies and Broadcast stop posting while the loop winds down.
  FImpl->Stopped = true;
  asio::post(*FImpl->Io, [impl = FImpl] {
    beast::error_code ignored;
    // Closing on the server thread aborts the pending accept; stop then ends run even with
    // handlers still queued.
    impl->Acceptor->close(ignored);
    impl->Io->stop();
  });
  FImpl->Thread.join();
  // After the join no handler runs, so the shared state can be cleared from this thread.
  FImpl->Sockets.clear();
  FImpl->Acceptor.reset();
  FImpl->Io.reset();
}

int TRpcServer::Port() const {
  return FImpl->BoundPort;
}

void TRpcServer::Broadcast(const std::string& AMethod, const std::string& AGid) {
  if (FImpl->Stopped || !FImpl->Thread.joinable()) return;
  // A notification carries no id; its params hold one object with the gid, as in [{"gid":"..."}].
  std::string text = nlohmann::json{{"jsonrpc", "2.0"},
                                    {"method", AMethod},
                                    {"params", nlohmann::json::array({{{"gid", AGid}}})}}
                         .dump();
  // The text is built on the caller's thread; only the walk over Sockets, which belongs to the
  // server thread, is posted there.
  asio::post(*FImpl->Io, [impl = FImpl, text = std::move(text)] {
    for (const auto& weak : impl->Sockets) {
      // Sessions that have already ended are skipped.
      if (auto socket = weak.lock()) socket->Send(text);
    }
  });
}
