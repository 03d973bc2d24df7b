// A command built on the start-up frame, run as a child process against the local API server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/kube/testing/temp_dir.h"
#include "tools/local-apiserver/server.h"
#include "tools/local-apiserver/test_process.h"

namespace {

using namespace std::chrono_literals;
using velmora::tools::local_apiserver::testing::Process;
using velmora::tools::local_apiserver::testing::ReadFile;

// Asks the kernel for an unused loopback port. The socket is closed before returning so that the
// command can bind the number itself.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero from its initialization, which tells the kernel to choose one.
  // getsockname then reads the choice back, in network byte order.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Returns the raw response, with status line, headers and body in one string, or an empty string
// when the connection is refused.
std::string Get(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Connection: close makes the server end the connection after its answer. The read loop below
    // depends on that, since it stops only when read returns zero or an error.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: metrics\r\nConnection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      response.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return response;
}

TEST(MetricsCommandTest, TheFrameDefaultsServeMetricsOverHttp) {
  auto server = velmora::tools::local_apiserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  // The namespace is created up front because the command's environment below names it as its own.
  ASSERT_TRUE((*server)->Create(
      {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}}));
  velmora::platform::kube::testing::TempDir dir;
  // The returned value is an error, so false means the file was written.
  ASSERT_FALSE((*server)->WriteKubeconfig(dir.path() / "kubeconfig"));
  const int port = FreePort();
  // The environment supplies all six variables that the start-up check requires; with one missing,
  // the command would exit before serving. Both output streams go to files that the test can read
  // while the command runs.
  Process command(
      {METRICS_COMMAND, "--kubeconfig=" + (dir.path() / "kubeconfig").string(),
       "--metricsHost=127.0.0.1", "--metricsPort=" + std::to_string(port), "--loggingFormat=json"},
      dir.path() / "out", dir.path() / "err",
      {"VELMORA_NAMESPACE=velmora", "VELMORA_SERVICEACCOUNT_NAME=velmora",
       "VELMORA_DEPLOYMENT=velmora", "VELMORA_POD_NAME=velmora", "INIT_CONFIG=velmora",
       "METRICS_CONFIG=velmora-metrics"});
  ASSERT_TRUE(command.started());
  // Start-up is over once the command logs "started"; the server may answer before that.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Reads both files afresh on each call, so the test need not know which stream the logger writes
  // to.
  auto log = [&] { return ReadFile(dir.path() / "out") + ReadFile(dir.path() / "err"); };
  // Stops on the "started" line, after 30 seconds, or once Wait reports that the command has
  // ended. The 50 ms wait doubles as the pause between polls.
  while (log().find("\"started\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && !command.Wait(50ms)) {
  }
  const std::string response = Get(port, "/metrics");
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  // An empty response yields npos and fails here with the log attached.
  ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response << log();
  // The start-up calls through the counted client are in the scrape.
  EXPECT_NE(response.find("velmora_client_queries_total{"), std::string::npos) << response;
  // SIGTERM has to lead to an orderly exit with status 0 within ten seconds, not to death by the
  // signal.
  command.Signal(SIGTERM);
  EXPECT_EQ(command.Wait(10s), 0) << ReadFile(dir.path() / "err");
  EXPECT_NE(log().find("Starting HTTP metrics server"), std::string::npos) << log();
  EXPECT_NE(log().find("[127.0.0.1]:" + std::to_string(port)), std::string::npos) << log();
}

}  // namespace
