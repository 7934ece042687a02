// The window's remote-control listener: a link added over JSON-RPC appears in the job list, and
// a job a call takes out of the list loses its row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/rpc_hosting.h"
#include "window_harness.h"

namespace {

// POSTs ABody to the listener on 127.0.0.1:APort over a plain socket and returns the reply's
// body (after the header block; the server closes the connection after it).
std::string Post(int APort, const std::string& ABody) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request = "POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(APort) +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
  ::close(fd);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// One call from another thread while the window serves its events; the parsed answer.
nlohmann::json Call(int APort, const std::string& ASecret, const std::string& AMethod,
                    nlohmann::json AParams) {
  AParams.insert(AParams.begin(), "token:" + ASecret);
  const std::string body = nlohmann::json{
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", AMethod},
      {"params", AParams}}.dump();
  std::string answer;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    answer = Post(APort, body);
    done = true;
  });
  const bool answered = WaitUntil([&] { return done.load(); });
  caller.join();
  if (!answered) return {};
  return nlohmann::json::parse(answer, nullptr, false);
}

}  // namespace

class WindowRpcTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
    // The listener lock lives in the test's own runtime folder.
    FRuntime = std::make_unique<QTemporaryDir>();
    qputenv("XDG_RUNTIME_DIR", FRuntime->path().toUtf8());
  }

  void offByDefault() {
    auto window = ShowWindow(FAnswers);
    QVERIFY(!window->RpcHosting()->Listening());
    QVERIFY(!window->RpcHosting()->chkEnabled->isChecked());
    // The secret is shown and copyable even while the listener is off.
    QCOMPARE(window->RpcHosting()->edtSecret->text().size(), 48);
  }

  void addedLinkAppearsAndRemovedJobLosesItsRow() {
    TRpcWindowSettings{true, 0}.Write();
    auto window = ShowWindow(FAnswers);
    TRpcHosting* rpc = window->RpcHosting();
    QVERIFY2(rpc->Listening(), qPrintable(rpc->lblState->text()));
    const std::string secret = rpc->edtSecret->text().toStdString();
    const std::string link = "http://127.0.0.1:1/from-extension.bin";

    const nlohmann::json added =
        Call(rpc->Port(), secret, "aria2.addUri", {{link}, {{"pause", "true"}}});
    QVERIFY2(added.contains("result"), added.dump().c_str());
    const std::string gid = added["result"];
    TTasksPage* rows = window->TasksPage();
    QCOMPARE(rows->RowCount(), 1);
    QCOMPARE(window->TasksPage()->RowItem(0)->URL(), link);

    QVERIFY(Call(rpc->Port(), secret, "aria2.remove", {gid}).contains("result"));
    QVERIFY(Call(rpc->Port(), secret, "aria2.removeDownloadResult", {gid}).contains("result"));
    QCOMPARE(rows->RowCount(), 0);
    QCOMPARE(window->Engine()->DownLoadList()->Count(), 0);

    // Without the secret nothing reaches the window's jobs.
    const nlohmann::json refused = Call(rpc->Port(), "wrong", "aria2.addUri", {{link}});
    QVERIFY(refused.contains("error"));
    QCOMPARE(rows->RowCount(), 0);
  }

  void newSecretReplacesTheOldOne() {
    TRpcWindowSettings{true, 0}.Write();
    auto window = ShowWindow(FAnswers);
    TRpcHosting* rpc = window->RpcHosting();
    const std::string old = rpc->edtSecret->text().toStdString();
    rpc->btnNewSecret->click();
    const std::string fresh = rpc->edtSecret->text().toStdString();
    QVERIFY(fresh != old);
    QVERIFY(rpc->Listening());
    QVERIFY(Call(rpc->Port(), old, "aria2.getVersion", nlohmann::json::array()).contains("error"));
    QVERIFY(
        Call(rpc->Port(), fresh, "aria2.getVersion", nlohmann::json::array()).contains("result"));
    rpc->btnCopySecret->click();
    QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), fresh);
  }

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
  std::unique_ptr<QTemporaryDir> FRuntime;
};

QTEST_MAIN(WindowRpcTest)
#include "window_rpc_test.moc"
