// A listener on every address: it binds the wildcard address, loopback callers still reach
// it, the machine's own names pass the Host check and a foreign name is still refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rpc_test_host.h"

using namespace rpc_test;
namespace fs = std::filesystem;

namespace {

// Whether /proc/net/tcp lists a socket listening on 0.0.0.0:APort.
bool ListensOnEveryAddress(int APort) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "00000000:%04X", APort);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;  // 0A: LISTEN
  }
  return false;
}

TEST(RpcListenAll, BindsEveryAddressAndChecksHostAgainstTheMachinesNames) {
  std::string pattern = (fs::temp_directory_path() / "quillet-rpcall-XXXXXX").string();
  const std::string root = mkdtemp(pattern.data());
  {
    TRpcHostConfig config;
    config.Server.Address = "0.0.0.0";
    TTestHost host(root, config);
    const std::string port = std::to_string(host.Port());
    EXPECT_TRUE(ListensOnEveryAddress(host.Port()));

    const json call = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "aria2.getVersion"},
                       {"params", {std::string("token:") + Secret}}};
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    struct {
      std::string Host;
      long Status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},
        {std::string(name) + ":" + port, 200},
        {"evil.example:" + port, 403},
        {std::string(name) + ":1", 403},  // the right machine, another port
    };
    for (const auto& c : cases) {
      const THttpAnswer answer = host.Http(call, {"Host: " + c.Host});
      EXPECT_EQ(answer.Status, c.Status) << c.Host;
    }
  }
  fs::remove_all(root);
}

}  // namespace
