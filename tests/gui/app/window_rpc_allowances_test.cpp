// What the window's remote control allows beyond its secret: the origins typed in the
// "Allowed…" dialog are taken as browsers send them (or refused, with the dialog kept open);
// once stored, an allowed browser extension gets a CORS answer from the running listener and
// a foreign page is refused; a folder added there is one a caller's dir may name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QListWidget>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/rpc_allowances.h"
#include "app/rpc_hosting.h"
#include "window_harness.h"

namespace {

constexpr const char* Extension = "moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The whole reply (status line, headers and body) to one POST of ABody with AOrigin (none when
// empty), made from another thread while the window serves its events.
std::string Post(int APort, const std::string& AOrigin, const std::string& ABody) {
  std::string reply;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string request = "POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(APort) +
                            "\r\nContent-Type: application/json\r\nConnection: close\r\n";
      if (!AOrigin.empty()) request += "Origin: " + AOrigin + "\r\n";
      request += "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, got);
    }
    ::close(fd);
    done = true;
  });
  WaitUntil([&] { return done.load(); });
  caller.join();
  return reply;
}

std::string Call(const std::string& ASecret, const std::string& AMethod, nlohmann::json AParams) {
  AParams.insert(AParams.begin(), "token:" + ASecret);
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", AMethod}, {"params", AParams}}
      .dump();
}

}  // namespace

class RpcAllowancesTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
    FRuntime = std::make_unique<QTemporaryDir>();
    qputenv("XDG_RUNTIME_DIR", FRuntime->path().toUtf8());
  }

  void OriginsAreTakenAsBrowsersSendThem_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("origin");  // empty: refused
    QTest::newRow("firefox id") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
                                << "moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    QTest::newRow("chrome id") << "abcdefghijklmnopabcdefghijklmnop"
                               << "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
    QTest::newRow("extension origin") << " chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
                                      << "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
    QTest::newRow("web interface") << "HTTP://LocalHost:8080"
                                   << "http://localhost:8080";
    QTest::newRow("default port") << "https://ui.example:443/"
                                  << "https://ui.example";
    QTest::newRow("ipv6") << "http://[::1]:6880"
                          << "http://[::1]:6880";
    QTest::newRow("path") << "http://ui.example/page"
                          << "";
    QTest::newRow("other scheme") << "file://ui.example"
                                  << "";
    QTest::newRow("bad port") << "http://ui.example:99999"
                              << "";
    QTest::newRow("empty port") << "http://ui.example:"
                                << "";
    QTest::newRow("word") << "null"
                          << "";
    QTest::newRow("wildcard") << "*"
                              << "";
    QTest::newRow("bad id") << "moz-extension://a b"
                            << "";
  }
  void OriginsAreTakenAsBrowsersSendThem() {
    QFETCH(QString, typed);
    QFETCH(QString, origin);
    std::string got;
    const bool taken = NormalizeRpcOrigin(typed.toStdString(), got);
    QCOMPARE(taken, !origin.isEmpty());
    if (taken) QCOMPARE(QString::fromStdString(got), origin);
  }

  void AnAllowedOriginGetsCorsAndAForeignOneIsRefused() {
    TRpcWindowSettings{true, 0}.Write();
    QTemporaryDir extra;
    FAnswers.ChosenFolder = extra.path();
    auto window = ShowWindow(FAnswers);
    TRpcHosting* rpc = window->RpcHosting();
    QVERIFY2(rpc->Listening(), qPrintable(rpc->lblState->text()));
    const std::string secret = rpc->edtSecret->text().toStdString();
    const std::string version = Call(secret, "aria2.getVersion", nlohmann::json::array());

    // Before it is allowed, the extension is refused like any page.
    QVERIFY(Post(rpc->Port(), Extension, version).rfind("HTTP/1.1 403", 0) == 0);

    Click(*window, "btnRpcAllowed");
    auto* dialog = window->findChild<TRpcAllowancesDialog*>();
    QVERIFY(dialog != nullptr);
    dialog->edtOrigins->setPlainText(QStringLiteral("http://ui.example/path"));
    dialog->accept();
    QVERIFY(dialog->isVisible());  // refused, and says which line
    QVERIFY(dialog->lblProblem->text().contains(QStringLiteral("ui.example/path")));
    dialog->edtOrigins->setPlainText(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"));
    dialog->btnAddFolder->click();
    QCOMPARE(dialog->lstFolders->count(), 1);
    dialog->accept();
    QVERIFY(!dialog->isVisible());
    QVERIFY(rpc->Listening());

    const std::string allowed = Post(rpc->Port(), Extension, version);
    QVERIFY2(allowed.rfind("HTTP/1.1 200", 0) == 0, allowed.c_str());
    QVERIFY2(
        allowed.find(std::string("Access-Control-Allow-Origin: ") + Extension) != std::string::npos,
        allowed.c_str());
    const std::string foreign = Post(rpc->Port(), "https://pages.example", version);
    QVERIFY2(foreign.rfind("HTTP/1.1 403", 0) == 0, foreign.c_str());
    QVERIFY(foreign.find("Access-Control-Allow-Origin") == std::string::npos);

    // The added folder is one a caller may save into; a folder outside is not.
    const std::string link = "http://127.0.0.1:1/into-extra.bin";
    const std::string into =
        Post(rpc->Port(), "",
             Call(secret, "aria2.addUri",
                  {{link}, {{"dir", extra.path().toStdString()}, {"pause", "true"}}}));
    QVERIFY2(into.find("\"result\"") != std::string::npos, into.c_str());
    const std::string outside =
        Post(rpc->Port(), "",
             Call(secret, "aria2.addUri", {{link}, {{"dir", "/tmp"}, {"pause", "true"}}}));
    QVERIFY2(outside.find("\"error\"") != std::string::npos, outside.c_str());

    // Stored: a new window's listener allows the extension at once.
    window.reset();
    window = ShowWindow(FAnswers);
    QVERIFY(window->RpcHosting()->Listening());
    const std::string again = Post(window->RpcHosting()->Port(), Extension, version);
    QVERIFY2(again.find("Access-Control-Allow-Origin") != std::string::npos, again.c_str());
  }

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
  std::unique_ptr<QTemporaryDir> FRuntime;
};

QTEST_MAIN(RpcAllowancesTest)
#include "window_rpc_allowances_test.moc"
