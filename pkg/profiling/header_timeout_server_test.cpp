/*
 * Runs a real ReadHeaderTimeoutServer on loopback and talks to it over raw sockets, because the
 * tests must decide when each piece of a request leaves. The fixture runs the server in its own
 * thread, Drip plays the slow client and returns the raw answer, and the tests judge the status
 * line, the end of the body and the time taken. One test sets slow heads against a slow body, the
 * other sends three requests over one connection.
 */
#include "pkg/profiling/header_timeout_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace velmora::pkg::profiling {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeaderTimeout = 500ms;

class ReadHeaderTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    // Answers with the length of the body, which shows whether a slowly sent body arrived whole.
    server_.Post("/size", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    // Binding in the test's own thread makes the port known before the server thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // stop makes listen_after_bind return; without it the join below would wait forever.
    server_.stop();
    thread_.join();
  }

  // Sends the pieces with a pause before each but the first, as a slow client would, then reads
  // until the server ends the connection. Returns what the server answered.
  std::string Drip(const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        std::this_thread::sleep_for(pause);
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the test process.
      if (send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0) {
        break;  // the server has already ended the connection
      }
    }
    std::string answer;
    pollfd pfd{fd, POLLIN, 0};
    char buf[1024];
    // The 10 seconds apply to each wait. They keep a server that neither answers nor closes from
    // hanging the test.
    while (poll(&pfd, 1, 10000) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
  }

  ReadHeaderTimeoutServer server_{
      std::chrono::duration_cast<std::chrono::milliseconds>(kHeaderTimeout)};
  int port_ = 0;
  std::thread thread_;
};

std::vector<std::string> Bytes(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) {
    out.emplace_back(1, c);
  }
  return out;
}

TEST_F(ReadHeaderTimeout, BoundsTheHeadNotTheBody) {
  const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  const std::string post = "POST /size HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause;
    const char* status;  // empty: the server ends the connection without an answer
    const char* body;
  };
  std::vector<std::string> drip_head = {head};
  // Each piece comes well within the time-out, the whole head does not.
  for (int i = 0; i < 12; ++i) {
    drip_head.push_back("X-Drip: " + std::to_string(i) + "\r\n");
  }
  // The list now has 14 pieces, so 13 pauses of 100 ms put the end of the head at about 1.3 s,
  // past the 500 ms limit.
  drip_head.push_back("\r\n");
  // The head is complete in the first piece, so the ten single bytes, spread over about 1 s, are
  // all body.
  std::vector<std::string> drip_body = {post + "Content-Length: 10\r\n\r\n"};
  for (const std::string& byte : Bytes("0123456789")) {
    drip_body.push_back(byte);
  }
  const Case cases[] = {
      {"head in one piece", {head + "\r\n"}, 0ms, "HTTP/1.1 200", "hello"},
      {"head in a few pieces within the time-out",
       {head, "X-A: b\r\n", "\r\n"},
       100ms,
       "HTTP/1.1 200",
       "hello"},
      {"head dripped past the time-out", drip_head, 100ms, "HTTP/1.1 400", ""},
      {"head never finished", {head}, 0ms, "HTTP/1.1 400", ""},
      {"request line never finished", {"GET /hel"}, 0ms, "", ""},
      {"body dripped past the time-out", drip_body, 100ms, "HTTP/1.1 200", "\r\n\r\n10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = Drip(c.pieces, c.pause);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string status = c.status;
    const std::string body = c.body;
    EXPECT_EQ(answer.substr(0, status.size()), status) << answer;
    // Compares only the end of the answer. The blank line in "\r\n\r\n10" ties the match to the
    // whole body, not to its last digits.
    EXPECT_TRUE(answer.size() >= body.size() &&
                answer.compare(answer.size() - body.size(), body.size(), body) == 0)
        << answer;
    if (status != "HTTP/1.1 200") {
      // Cut at the deadline, not at the end of the client's patience.
      EXPECT_GE(took, kHeaderTimeout);
      // Matches the poll limit in Drip: a connection the server never ended would take at least
      // that long.
      EXPECT_LT(took, 10s);
    }
  }
}

TEST_F(ReadHeaderTimeout, EachRequestOfAKeptConnectionGetsItsOwnDeadline) {
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // "Connection: close" makes the server end the connection after this answer, so Drip need not
  // wait for its poll limit. The two pauses of 300 ms add up to 600 ms.
  const std::string last = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Together the three requests take longer than one time-out.
  const std::string answer = Drip({request, request, last}, 300ms);
  size_t answers = 0;
  for (size_t at = answer.find("HTTP/1.1 200"); at != std::string::npos;
       at = answer.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 3u) << answer;
}

}  // namespace
}  // namespace velmora::pkg::profiling
