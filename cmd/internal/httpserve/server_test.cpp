/*
 * Tests the HTTP server over real loopback sockets with hand-written request bytes, so that slow,
 * malformed, oversized and silent peers can be played exactly. The fixture runs a server on a
 * thread of its own for each test; the cases send raw text to its port, read what comes back, and
 * check the status line, the headers and the body in it. TearDown then stops the server and
 * requires that Serve returned without an error. The last two tests build their own servers, one
 * to stop it in the middle of an answer and one to bind it to every address.
 */
#include "cmd/internal/httpserve/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/internal/httpserve/peer_testing.h"

namespace velmora::cmd::internal::httpserve {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The pauses in the cases are chosen against this value: two of 100 ms fit within it, thirteen do
// not.
constexpr auto kHeaderTimeout = 500ms;

// A server on a free loopback port with short time-outs and a few routes:
//   /hello   "hello"
//   /big     ?n bytes of "x" written in pieces of 1000
//   /throw   a handler that throws
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Can also replace a running server: the old one is stopped and its thread joined first, because
  // that thread still uses server_ and assigning to a joinable std::thread terminates the process.
  void Start(ServerOptions options) {
    if (server_) {
      server_->Stop();
      serving_.join();
    }
    // Set over whatever the caller passed; the other time-outs keep the caller's values, where
    // zero means no limit.
    options.readHeaderTimeout = kHeaderTimeout;
    // Runs on a thread of the server while the test body may look at panics_, hence the lock.
    options.panicLog = [this](const Request& req, std::exception_ptr) {
      std::lock_guard lock(mu_);
      panics_.push_back(req.path);
    };
    auto server = NewServer("127.0.0.1", 0, Route, std::move(options));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    port_ = server_->Port();
    serving_ = std::thread([this] { served_ = server_->Serve(); });
  }

  void TearDown() override {
    // Stop makes Serve return, and only the join makes it sound to read served_, which the serving
    // thread writes without a lock.
    server_->Stop();
    serving_.join();
    EXPECT_FALSE(served_) << served_.message();
  }

  static void Route(const Request& req, ResponseWriter& w) {
    if (req.path == "/hello") {
      w.Write("hello");
    } else if (req.path == "/big") {
      // Skips the "n=" in front of the number: "n=100" gives 100. A query shorter than two
      // characters makes substr throw.
      const size_t n = std::stoul(req.query.substr(2));
      const std::string piece(1000, 'x');
      for (size_t sent = 0; sent < n; sent += piece.size()) {
        // The last piece is cut to what is left: 2500 bytes go out as 1000, 1000 and 500. A false
        // from Write means the peer is gone, so the rest is not produced.
        if (!w.Write(std::string_view(piece).substr(0, std::min(piece.size(), n - sent)))) {
          return;
        }
      }
    } else if (req.path == "/throw") {
      throw std::runtime_error("boom");
    } else {
      w.SetStatus(404);
      w.Write("none");
    }
  }

  // Sends the pieces with a pause before each but the first, as a slow client would, then reads
  // until the server ends the connection.
  std::string Drip(const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
    const int fd = Connect(port_);
    EXPECT_GE(fd, 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        std::this_thread::sleep_for(pause);
      }
      if (!SendText(fd, pieces[i])) {
        break;  // the server has already ended the connection
      }
    }
    // Reads to the end of the connection, so the pieces must lead the server to close it, by
    // asking for that or by being refused.
    std::string answer = ReadToEnd(fd, 10s);
    ::close(fd);
    return answer;
  }

  std::unique_ptr<Server> server_;
  std::thread serving_;
  Error served_;
  // Picked by the system, as the server binds port 0.
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> panics_;  // guarded by mu_
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character after a match, so overlapping matches would count too;
  // the texts looked for here cannot overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(ServerTest, TheHeadMustArriveInTimeTheBodyNeedNot) {
  const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause;
    const char* answer;  // empty: the server ends the connection without an answer
  };
  std::vector<std::string> drip_head = {head};
  // Each piece comes well within the time-out, the whole head does not.
  for (int i = 0; i < 12; ++i) {
    drip_head.push_back("X-Drip: " + std::to_string(i) + "\r\n");
  }
  // With the opening lines, the twelve header lines and this blank line there are fourteen pieces,
  // so thirteen pauses of 100 ms: about 1.3 s against a limit of 500 ms.
  drip_head.push_back("\r\n");
  std::vector<std::string> drip_body = {
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10\r\n\r\n"};
  // One body byte per piece makes ten pauses, about 1 s. That is twice the head's time-out, yet
  // the answer must come, because the head was complete at once and readTimeout is left without a
  // limit.
  for (char c : std::string("0123456789")) {
    drip_body.emplace_back(1, c);
  }
  const Case cases[] = {
      {"head in one piece", {head + "\r\n"}, 0ms, "hello"},
      {"head in a few pieces within the time-out", {head, "X-A: b\r\n", "\r\n"}, 100ms, "hello"},
      {"head dripped past the time-out", drip_head, 100ms, ""},
      {"head never finished", {head}, 0ms, ""},
      {"request line never finished", {"GET /hel"}, 0ms, ""},
      {"nothing sent", {""}, 0ms, ""},
      {"body dripped past the time-out", drip_body, 100ms, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Drip(c.pieces, c.pause);
    // Here not even an error status may arrive: the connection just ends.
    if (std::string(c.answer).empty()) {
      EXPECT_EQ(answer, "");
    } else {
      // rfind with position 0 can only match at the very start, so this is a prefix check.
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      EXPECT_EQ(BodyOf(answer), c.answer) << answer;
    }
  }
}

TEST_F(ServerTest, EachRequestOfAKeptConnectionGetsItsOwnDeadline) {
  const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Together the three requests take longer than one time-out.
  const std::string answer = Drip({request, request, last}, 300ms);
  // Two pauses of 300 ms put the last request at about 600 ms, so a single 500 ms deadline for the
  // whole connection would have cut it off.
  EXPECT_EQ(Count(answer, "HTTP/1.1 200"), 3u) << answer;
  // Pipelined requests in one piece, one with a short body to drop.
  const std::string pipelined =
      "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" + request + last;
  // The five bytes "abcde" must be dropped before the next head is parsed; left in the stream they
  // would turn its request line into "abcdeGET /hello" and cost one "hello".
  EXPECT_EQ(Count(Drip({pipelined}, 0ms), "hello"), 3u);
}

TEST_F(ServerTest, HeadsThatCannotBeServedAreAnsweredAndClosed) {
  const std::string many_lines = [] {
    std::string text = "GET /hello HTTP/1.1\r\n";
    // 300 lines pass the default limit of 256 but come to only about 2.9 KB, far below
    // maxHeaderBytes, so it is the line count that has to trigger the 431.
    for (int i = 0; i < 300; ++i) {
      text += "X-" + std::to_string(i) + ": y\r\n";
    }
    return text + "\r\n";
  }();
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  // The first two heads pass the 65536-byte default with 70000 letters and never reach a blank
  // line, so the server has to refuse them without waiting for the end of the head.
  const Case cases[] = {
      {"head longer than the limit", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'),
       "HTTP/1.1 431 "},
      {"one line longer than the limit", "GET /" + std::string(70000, 'a'), "HTTP/1.1 431 "},
      {"more header lines than allowed", many_lines, "HTTP/1.1 431 "},
      {"request line without version", "GET /hello\r\n\r\n", "HTTP/1.1 400 "},
      {"header without a colon", "GET /hello HTTP/1.1\r\nnocolon\r\n\r\n", "HTTP/1.1 400 "},
      {"folded header line", "GET /hello HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400 "},
      {"two lengths", "GET /hello HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 "},
      {"length not a number", "GET /hello HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
      {"unknown version", "GET /hello HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Drip({c.request}, 0ms);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
}

// A peer that sends header lines or a body for as long as the server takes them: the server
// answers, stops reading and ends the connection, so the peer cannot make it hold more than a
// head. The figures go to the test's output.
TEST_F(ServerTest, EndlessHeadsAndBodiesAreCutShort) {
  // Equal to the Content-Length of the huge body below, so a server that read that body to its end
  // would fail the check on sent.
  constexpr size_t kLimit = size_t{3} << 29;  // 1.5 GiB
  const std::string line = "X-Endless: " + std::string(1000, 'e') + "\r\n";
  // 65536 bytes, which is 10000 in hexadecimal, the chunk size written before it in the chunked
  // case.
  const std::string body(1 << 16, 'b');
  struct Case {
    const char* name;
    std::string head;
    std::string flood;
    const char* status;
  };
  const Case cases[] = {
      {"endless header block", "GET /hello HTTP/1.1\r\n", line, "HTTP/1.1 431 "},
      {"huge body", "GET /hello HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n", body,
       "HTTP/1.1 200 "},
      {"endless chunked body", "GET /hello HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + body + "\r\n", "HTTP/1.1 200 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = PeakKiB();
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, c.head));
    std::string answer;
    // Reads while the flood is still going out, because the server may answer and close before the
    // sending ends; a reader started only afterwards could lose the answer to a connection reset.
    std::thread reader([&] { answer = ReadToEnd(fd, 10s); });
    const size_t sent = Flood(fd, c.flood, kLimit);
    reader.join();
    ::close(fd);
    // Printed but not checked: the client runs in the same process, so its own buffers are part of
    // the figure.
    std::cout << "figure: " << c.name << ": the peer got " << sent / 1024
              << " KiB in before the server ended the connection; peak resident size grew by "
              << (PeakKiB() - before) / 1024 << " MiB\n";
    EXPECT_LT(sent, kLimit);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
  // The floods must not have harmed the server for other peers.
  EXPECT_EQ(BodyOf(Fetch(port_, Get("/hello"), false)), "hello");
}

TEST_F(ServerTest, BodiesAreDroppedOrTheConnectionEnds) {
  // A small body is read and dropped: the connection serves the next request.
  const std::string small =
      "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b');
  // 1000 bytes are well under the default maxDrainedBody of 256 KiB, so both requests are answered
  // on one connection.
  EXPECT_EQ(Count(Drip({small + Get("/hello")}, 0ms), "hello"), 2u);

  // A huge one is never read: the answer closes the connection.
  for (const std::string& head :
       {std::string("GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1610612736\r\n\r\n"),
        std::string("GET /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")}) {
    SCOPED_TRACE(head);
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, head));
    // The result is ignored on purpose: the server may close while this 1 MiB is still being sent.
    SendText(fd, std::string(1 << 20, 'b'));
    const std::string answer = ReadToEnd(fd, 5s);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "hello");
  }
}

TEST_F(ServerTest, MethodsAndFraming) {
  const std::string post = Fetch(
      port_, "POST /hello HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab", false);
  // Route never looks at the method, so the refusal has to come from the server itself. HTTP
  // requires a 405 to name the permitted methods in Allow.
  EXPECT_EQ(post.rfind("HTTP/1.1 405 ", 0), 0u) << post;
  EXPECT_NE(post.find("Allow: GET, HEAD\r\n"), std::string::npos);

  const std::string head = Fetch(port_, "HEAD /hello HTTP/1.1\r\nConnection: close\r\n\r\n", false);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  // Route writes "hello" for HEAD as well; the server must count those five bytes for the length
  // and keep them out of the answer.
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_EQ(BodyOf(head), "");

  const std::string small = Fetch(port_, Get("/big?n=100"), false);
  EXPECT_NE(small.find("Content-Length: 100\r\n"), std::string::npos) << small;

  // A long answer goes out in chunks to HTTP/1.1 peers and up to the close to HTTP/1.0 ones.
  const std::string chunked = Fetch(port_, Get("/big?n=1000000"), false);
  EXPECT_NE(chunked.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(chunked), std::string(1000000, 'x'));
  const std::string old = Fetch(port_, "GET /big?n=1000000 HTTP/1.0\r\n\r\n", false);
  EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(old.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(old), std::string(1000000, 'x'));
}

TEST_F(ServerTest, AThrowingHandlerIsLoggedAndAnswered500) {
  const std::string answer = Fetch(port_, Get("/throw"), false);
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
  // The test relies on panicLog having run by the time the client has read the whole answer.
  std::lock_guard lock(mu_);
  EXPECT_EQ(panics_, std::vector<std::string>{"/throw"});
}

// A request is answered while many connections are open that send nothing, stopped halfway
// through their head, or were kept alive after a request; the client gives up after 5 seconds.
TEST_F(ServerTest, IdlePeersDoNotKeepARequestWaiting) {
  constexpr int kPeers = 256;
  // Both ends of each connection are descriptors of this process, so 256 peers take 512; asking
  // for 1088 leaves room for the rest.
  if (!EnoughFiles(4 * kPeers + 64)) {
    GTEST_SKIP() << "the file limit is too low for " << kPeers << " connections";
  }
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    // The peers rotate through three states: 0 sends nothing, 1 stops inside a header line, 2
    // completes a request and stays connected without reading the answer.
    if (i % 3 == 1) {
      SendText(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nX-Half: ");
    } else if (i % 3 == 2) {
      SendText(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    peers.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(BodyOf(Fetch(port_, Get("/hello"), false, 5s)), "hello");
  }
  for (int fd : peers) {
    ::close(fd);
  }
}

TEST(ServerStop, StopEndsServeAndClosesConnections) {
  // Set by the handler on a thread of the server, hence atomic; declared before the server so that
  // it outlives it.
  std::atomic<bool> entered{false};
  auto server = NewServer("127.0.0.1", 0,
                          [&](const Request&, ResponseWriter& w) {
                            entered = true;
                            // Up to 100 MB, far more than socket buffers usually hold, so with a
                            // peer that never reads Write gets stuck. The default options set no
                            // write time-out, which leaves it to Stop to release the handler.
                            for (int i = 0; i < 1000 && w.Write(std::string(100000, 'z')); ++i) {
                            }
                          },
                          {});
  ASSERT_TRUE(server);
  std::thread serving([&] { EXPECT_FALSE((*server)->Serve()); });
  const int idle = Connect((*server)->Port());
  const int reader = Connect((*server)->Port());  // asks for a long answer and never reads it
  SendText(reader, Get("/"));
  // Stopping before the handler has started would not exercise the case of an answer under way.
  while (!entered) {
    std::this_thread::sleep_for(10ms);
  }
  (*server)->Stop();
  serving.join();
  EXPECT_EQ(ReadToEnd(idle, 5s), "");
  ::close(idle);
  ::close(reader);
}

TEST(ServerBind, AddressesAndErrors) {
  auto any = NewServer("", 0, [](const Request&, ResponseWriter& w) { w.Write("up"); }, {});
  ASSERT_TRUE(any);
  std::thread serving([&] { (*any)->Serve(); });
  EXPECT_EQ(BodyOf(Fetch((*any)->Port(), Get("/"), false)), "up");
  auto taken = NewServer("127.0.0.1", (*any)->Port(), {}, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "the address is invalid or already in use");
  // The .invalid domain is reserved and never resolves, so this fails on the host rather than on
  // the port.
  EXPECT_FALSE(NewServer("no such host.invalid", 0, {}, {}));
  (*any)->Stop();
  serving.join();
}

}  // namespace
}  // namespace velmora::cmd::internal::httpserve
