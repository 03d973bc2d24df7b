/*
 * Runs a small Kubernetes-style API server on the loopback address, over HTTP or HTTPS, for tools
 * and tests. Start checks the options, opens the journal file, creates the default namespace and
 * the seeds in-process, and only then listens, so that the first client already finds them. A
 * request passes the token check, then the body reader if its method has one, then the fault
 * rules, and last the Api over the Store; the answer is journaled, and a watch goes on as a
 * chunked stream. Faults, journal and version share one mutex, so they can be changed while
 * requests are served.
 */
#include "tools/local-apiserver/server.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/local-apiserver/api.h"
#include "tools/local-apiserver/listener.h"
#include "tools/local-apiserver/seed.h"
#include "tools/local-apiserver/store.h"
#include "tools/local-apiserver/tls.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Serves connections on worker threads started as connections need them, up to a limit, and
// kept for later connections. Each connection holds a worker for its lifetime, so the limit must
// leave room for every watch; starting that many threads up front would cost every server (and
// every test that starts one) the creation of them all before its first answer.
class OnDemandThreadPool final : public httplib::TaskQueue {
 public:
  explicit OnDemandThreadPool(size_t max_workers) : max_workers_(max_workers) {}
  ~OnDemandThreadPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      // Every waiting job needs an idle worker or a new one; beyond the limit it waits its turn.
      if (jobs_.size() > idle_ && workers_.size() < max_workers_) {
        workers_.emplace_back([this] { Work(); });
      }
    }
    // No wake-up is lost if the new worker is not waiting yet: its wait checks jobs_ before it
    // sleeps.
    ready_.notify_one();
  }

  // Lets the workers finish the jobs already queued, then joins them.
  void shutdown() override {
    // The threads are moved out and joined without the lock, since a worker needs mu_ to take its
    // last jobs and return. A second call, such as the destructor's after an explicit shutdown,
    // finds an empty vector and joins nothing.
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      workers.swap(workers_);
    }
    ready_.notify_all();
    for (std::thread& worker : workers) {
      worker.join();
    }
  }

  size_t Workers() {
    std::lock_guard lock(mu_);
    return workers_.size();
  }

 private:
  // The loop of one worker. The lock is held except while a job runs or the worker waits, so idle_
  // and jobs_ change together.
  void Work() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      // The wait ended without a job, so the pool is stopping. While jobs remain, a stopping
      // worker goes on to take them.
      if (jobs_.empty()) {
        return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // A job can last as long as its connection; holding the lock meanwhile would block enqueue
      // and the other workers.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t max_workers_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> workers_;        // guarded by mu_
  // Compared with the number of waiting jobs: with two idle workers, two queued jobs start no
  // thread and a third starts one. A worker that was notified but has not woken still counts as
  // idle, and its job still counts as queued, so the comparison holds.
  size_t idle_ = 0;                         // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
};

constexpr char kHost[] = "127.0.0.1";
constexpr char kName[] = "local-apiserver";

// Writes compact JSON on one line, which keeps the journal file at one entry per line. Bytes that
// are not valid UTF-8 are replaced; the default handler would throw, and a request body can hold
// any bytes.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Decodes a query component: "a%2Cb+c" becomes "a,b c". A "%" without two hex digits after it is
// kept as it stands, so "100%" is unchanged.
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
               std::isxdigit(text[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits first and decodes afterwards, so that an encoded "&" or "=" stays inside its value.
// "a=1&a=2&b" gives a as "1" and b as an empty string; a pair with an empty key is dropped.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = Decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1));
    if (!key.empty()) {
      params.emplace(std::move(key), std::move(value));  // the first value wins
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return params;
}

// Percent-encodes what is not an unreserved URL character, so a slash in a name cannot add a path
// segment: "a/b" becomes "a%2Fb". The loop variable is unsigned because isalnum is undefined for
// negative values.
std::string EncodeSegment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Secret bodies never reach the journal, however the path is spelt.
bool IsSecretPath(std::string_view path) {
  auto target = TargetResource(path);
  return target && target->group.empty() && target->resource == "secrets";
}

struct Target {
  std::string path;
  std::string query;
};

// Splits at the first "?": "/api?x=1" gives "/api" and "x=1". Both parts stay percent-encoded, and
// that is the form the journal and the fault rules see.
Target SplitTarget(std::string_view target) {
  size_t qmark = target.find('?');
  return {std::string(target.substr(0, qmark)),
          qmark == std::string_view::npos ? "" : std::string(target.substr(qmark + 1))};
}

}  // namespace

json JournalEntry::ToJSON() const {
  return {{"method", method}, {"path", path}, {"query", query}, {"body", body}, {"status", status}};
}

// Holds the server's state and serves its requests. The api can call back into GitVersion, which
// locks mu, so mu must not be held during api.Handle. The methods here that lock mu therefore do
// their short work and return.
struct Server::Impl {
  // Members are initialised in the order they are declared, not in the order of this list. The
  // version callback reads mu and git_version, both declared after api, so it must not run while
  // api is being constructed.
  explicit Impl(Options opts)
      : options(std::move(opts)),
        store(options.event_history, Limits()),
        api(store, ApiConfig{.git_version = [this] { return GitVersion(); },
                             .max_watches = options.max_watches,
                             .bookmark_interval = options.bookmark_interval,
                             .max_watch_timeout = options.max_watch_timeout,
                             .limits = Limits()}),
        git_version(options.git_version),
        faults(options.faults) {}

  DocumentLimits Limits() const { return {.max_bytes = options.max_body_bytes}; }

  std::string GitVersion() const {
    std::lock_guard lock(mu);
    return git_version;
  }

  // Takes one use of the first rule that matches, if any.
  std::optional<FaultRule> TakeFault(std::string_view method, std::string_view path,
                                     std::string_view query) {
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->Matches(method, path, query)) {
        continue;
      }
      // Copied before the erase, which would leave the iterator dangling. With times at 2, the
      // first match leaves 1 and the second reaches 0 and removes the rule; a negative count is
      // never reduced, so that rule stays.
      FaultRule rule = *it;
      if (it->times > 0 && --it->times == 0) {
        faults.erase(it);
      }
      return rule;
    }
    return std::nullopt;
  }

  void Record(JournalEntry entry) {
    std::lock_guard lock(mu);
    if (journal_out.is_open()) {
      journal_out << Dump(entry.ToJSON()) << '\n';
      // Flushed per entry, so that another process can follow the file while the server runs.
      journal_out.flush();
    }
    journal_bytes += entry.bytes();
    journal.push_back(std::move(entry));
    // The oldest entries go first until both limits hold; exactly journal_limit entries may stay.
    // The file is not trimmed.
    while (journal.size() > options.journal_limit || journal_bytes > options.journal_max_bytes) {
      journal_bytes -= journal.front().bytes();
      journal.pop_front();
    }
  }

  // An empty token lets any request in. The lengths are compared first because CRYPTO_memcmp reads
  // the same number of bytes from both sides; its running time does not depend on where they
  // differ.
  bool Authorized(const httplib::Request& req) const {
    if (options.token.empty()) {
      return true;
    }
    std::string expected = "Bearer " + options.token;
    std::string got = req.get_header_value("Authorization");
    return got.size() == expected.size() &&
           CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
  }

  // Fills in the response and journals it with its final status; the callers create the entry with
  // status 0. The library sends the response after the handler returns, so a client that has its
  // answer can already find the request in the journal.
  void Reply(JournalEntry entry, httplib::Response& res, int status, const std::string& body,
             const std::string& content_type = "application/json") {
    res.status = status;
    // A 304 answers with headers alone.
    if (status != 304) {
      res.set_content(body, content_type);
    }
    entry.status = status;
    Record(std::move(entry));
  }

  // Runs before the body is read: a client without credentials costs neither the memory of its
  // body nor a journal entry holding it.
  httplib::Server::HandlerResponse Authenticate(const httplib::Request& req,
                                                httplib::Response& res) {
    if (Authorized(req)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Target target = SplitTarget(req.target);
    // The body may still be unread on the connection, where its bytes would be taken for the next
    // request.
    Listener::CloseAfterThisRequest();
    Reply({req.method, target.path, target.query, "", 0}, res, 401,
          Dump(FailureStatus(401, "Unauthorized", "Unauthorized")));
    // Ends the request before routing, so a refused client does not use up a fault rule.
    return httplib::Server::HandlerResponse::Handled;
  }

  // Reads the body up to the limit, however it is framed.
  void ServeWithBody(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    bool complete = read([&](const char* data, size_t size) {
      // The subtraction cannot wrap, because the body never grows past the limit. With a limit of
      // 10 and 8 bytes held, a chunk of 2 is accepted and a chunk of 3 is refused.
      if (size > options.max_body_bytes - body.size()) {
        too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (!complete) {
      Listener::CloseAfterThisRequest();
      Target target = SplitTarget(req.target);
      JournalEntry entry{req.method, target.path, target.query, "", 0};
      // The library applies its own payload limit and can set 413 without calling the receiver
      // above, so both signs are checked.
      if (too_large || res.status == 413) {
        Reply(std::move(entry), res, 413,
              Dump(FailureStatus(413, "RequestEntityTooLarge",
                                 fmt::format("the request body is larger than the limit of {} "
                                             "bytes",
                                             options.max_body_bytes))));
      } else {
        Reply(std::move(entry), res, 400,
              Dump(FailureStatus(400, "BadRequest", "the request body could not be read")));
      }
      return;
    }
    Serve(req, std::move(body), res);
  }

  // Answers an authorized request, with body empty for GET. The journal entry takes its copy of
  // the body here, before the body is moved into the API request.
  void Serve(const httplib::Request& req, std::string body, httplib::Response& res) {
    // Compressed chunks would sit in the compressor's buffer and hold back watch events.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    Target target = SplitTarget(req.target);
    JournalEntry entry{req.method, target.path, target.query,
                       IsSecretPath(target.path) ? "<redacted>" : body, 0};
    if (auto fault = TakeFault(req.method, target.path, target.query)) {
      // The wait goes through the store so that a shutdown can cut it short; a plain sleep would
      // keep Stop waiting for the full delay.
      if (fault->delay_ms > 0 && !store.SleepUntil(std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(fault->delay_ms))) {
        Reply(std::move(entry), res, 503,
              Dump(FailureStatus(503, "ServiceUnavailable", "the server is shutting down")));
        return;
      }
      // A rule with a delay and no status only slows the request down, which then goes on to the
      // API.
      if (fault->status != 0) {
        std::string reason =
            fault->reason.empty() ? std::string(DefaultReason(fault->status)) : fault->reason;
        std::string message = fault->message.empty() ? "injected fault" : fault->message;
        Reply(std::move(entry), res, fault->status,
              Dump(FailureStatus(fault->status, reason, message)));
        return;
      }
    }
    ApiRequest api_req{req.method,
                       target.path,
                       ParseQuery(target.query),
                       std::move(body),
                       req.get_header_value("Content-Type"),
                       req.get_header_value("Accept"),
                       req.get_header_value("User-Agent"),
                       req.get_header_value("If-None-Match")};
    ApiResponse resp = api.Handle(api_req);
    for (const std::string& warning : resp.warnings) {
      // Dump puts the text in quotes and escapes it, as the header's quoted string needs.
      // set_header adds a header rather than replacing one, so several warnings are all sent.
      res.set_header("Warning", fmt::format("299 - {}", Dump(warning)));
    }
    for (const auto& [name, value] : resp.headers) {
      res.set_header(name, value);
    }
    if (!resp.watch) {
      Reply(std::move(entry), res, resp.status, resp.body,
            resp.content_type.empty() ? "application/json" : resp.content_type);
      return;
    }
    // A watch is journaled when it starts, since it may stay open for a long time; what it streams
    // is not recorded.
    res.status = 200;
    entry.status = 200;
    Record(std::move(entry));
    // Shared because the library keeps the provider in a std::function, which needs a callable
    // that can be copied. The library calls it again and again until it reports the end or fails.
    std::shared_ptr<WatchStream> stream = std::move(resp.watch);
    res.set_chunked_content_provider("application/json", [stream](size_t, httplib::DataSink& sink) {
      std::string out;
      bool more = stream->Next(out);
      // An empty write would end the stream: write only when there is something.
      if (!out.empty() && !sink.write(out.data(), out.size())) {
        return false;
      }
      // The last events were written above, so the stream can be closed with its final chunk.
      if (!more) {
        sink.done();
        return true;
      }
      // After a quiet spell, a client that has gone frees its watch now, not at the next event.
      return !out.empty() || sink.is_writable();
    });
  }

  // Sets up the listener, binds the port and starts the accept loop on its own thread. On failure
  // that thread may already be running, so the caller must call Stop before it destroys the Impl.
  Error Listen() {
    std::optional<ServingCert> cert;
    if (options.https) {
      auto generated = GenerateServingCert();
      if (!generated) {
        return Wrap(generated.error(), "generating the serving certificate");
      }
      // Copied before the certificate is moved from. It stays empty without HTTPS, and Kubeconfig
      // relies on that.
      ca_pem = generated->ca_pem;
      cert = std::move(*generated);
    }
    auto made = Listener::Make(cert ? &*cert : nullptr, options.request_read_timeout);
    if (!made) {
      return made.error();
    }
    http = std::move(*made);
    // Each connection holds a worker for its lifetime, and a watch holds its connection.
    size_t workers = options.max_watches + 32;
    // The library calls this when its loop starts, then owns and deletes the queue it gets.
    http->new_task_queue = [workers] { return new OnDemandThreadPool(workers); };
    http->set_payload_max_length(options.max_body_bytes);
    http->set_keep_alive_max_count(1000);
    http->set_keep_alive_timeout(2);
    // A response goes out in several writes; with Nagle's algorithm the last one waits for the
    // client's delayed acknowledgement, some 40 ms per request.
    http->set_tcp_nodelay(true);
    http->set_socket_options([this](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd = sock;
    });
    // Gives errors raised by the library itself a Status body like the API's. Responses that
    // already have a body, such as those from Reply, are left as they are.
    httplib::Server::HandlerWithResponse error_handler =
        [](const httplib::Request&, httplib::Response& res) -> httplib::Server::HandlerResponse {
      if (!res.body.empty()) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      std::string reason(DefaultReason(res.status));
      res.set_content(
          Dump(FailureStatus(res.status, reason,
                             fmt::format("the request failed with HTTP status {}", res.status))),
          "application/json");
      return httplib::Server::HandlerResponse::Handled;
    };
    http->set_error_handler(std::move(error_handler));
    http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Authenticate(req, res);
    });
    // A GET is served without reading a body. The methods below take a content reader instead, so
    // that ServeWithBody applies the limit while the data arrives.
    http->Get(".*",
              [this](const httplib::Request& req, httplib::Response& res) { Serve(req, "", res); });
    httplib::Server::HandlerWithContentReader with_body =
        [this](const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& read) { ServeWithBody(req, res, read); };
    http->Post(".*", with_body);
    http->Put(".*", with_body);
    http->Patch(".*", with_body);
    http->Delete(".*", with_body);

    // With port 0 the system picks a free port, and the one it picked is kept for port() and
    // Url(). A failed bind gives -1 on either path.
    if (options.port == 0) {
      port = http->bind_to_any_port(kHost);
    } else {
      port = http->bind_to_port(kHost, options.port) ? options.port : -1;
    }
    if (port <= 0) {
      return Error::Format("cannot listen on {}:{}", kHost, options.port);
    }
    // The library listens with a backlog of 5; many clients connecting at once need more.
    if (listen_fd >= 0) {
      ::listen(listen_fd, SOMAXCONN);
    }
    listener = std::thread([this] {
      http->listen_after_bind();
      // Set when the loop ends for whatever reason, so that the waits in Listen and Stop do not
      // hang on a loop that never ran.
      listener_done = true;
    });
    // stop() is a no-op until the loop runs, so Start returns only once it does.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!http->is_running()) {
      if (listener_done.load() || std::chrono::steady_clock::now() > until) {
        return Error("the HTTP server did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  // Can be called more than once. The lock is held to the end, so a second caller returns only
  // when the first has finished stopping.
  void Stop() {
    std::lock_guard lock(stop_mu);
    if (stopped) {
      return;
    }
    stopped = true;
    // Comes before the join: the listener thread ends only after its workers do, and a worker may
    // be waiting in the store for a fault's delay.
    store.Shutdown();
    // No thread exists if Start failed before it got as far as the accept loop.
    if (listener.joinable()) {
      // stop() is lost if it comes before the loop has started.
      while (!http->is_running() && !listener_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      http->stop();
      listener.join();
    }
  }

  // Hands a request straight to the API without a connection, so it works before the server
  // listens and skips the token check, the faults and the journal.
  CallResult Call(std::string_view method, std::string_view target, std::string_view body,
                  std::string_view content_type) {
    size_t qmark = target.find('?');
    ApiRequest req{std::string(method), std::string(target.substr(0, qmark)),
                   ParseQuery(qmark == std::string_view::npos ? "" : target.substr(qmark + 1)),
                   std::string(body), std::string(content_type)};
    ApiResponse resp = api.Handle(req);
    if (resp.watch) {
      return {400, FailureStatus(400, "BadRequest", "watch is not available in-process")};
    }
    // Parsed without exceptions: a body that is not JSON gives a discarded value instead of a
    // throw.
    return {resp.status, json::parse(resp.body, nullptr, false)};
  }

  // Creates an object through the same API path as a client's POST. The resource is looked up by
  // kind first, because the URL needs its plural name and whether it is namespaced.
  Result<json> Create(const json& object) {
    if (!object.is_object()) {
      return Fail(Error("the object is not a JSON object"));
    }
    std::string api_version = object.value("apiVersion", "");
    std::string kind = object.value("kind", "");
    std::string name = object.contains("metadata") && object["metadata"].is_object()
                           ? object["metadata"].value("name", "")
                           : "";
    auto res = store.LookupKind(api_version, kind);
    if (!res) {
      return Fail(Error::Format("no resource of kind {} in {} is served", kind, api_version));
    }
    // The core group has no name and lives under /api. A v1 Namespace is posted to
    // /api/v1/namespaces, and a Lease with an empty namespace to
    // /apis/coordination.k8s.io/v1/namespaces/default/leases.
    std::string path =
        res->group.empty() ? "/api/" + res->version : "/apis/" + res->group + "/" + res->version;
    if (res->namespaced) {
      std::string ns = object["metadata"].value("namespace", "");
      path += "/namespaces/" + EncodeSegment(ns.empty() ? "default" : ns);
    }
    path += "/" + res->plural;
    CallResult result = Call("POST", path, Dump(object), "application/json");
    if (result.status != 201) {
      std::string message = result.body.is_object() ? result.body.value("message", "") : "";
      // The API's status and reason travel with the error, so a caller can tell one refusal from
      // another without reading the text.
      return Fail(Error(
          fmt::format("creating {} \"{}\": {}", kind, name, message),
          APIStatus{result.status, result.body.value("reason", ""), message, "", "", name, 0}));
    }
    return result.body;
  }

  Error Seed(const fs::path& path) {
    auto objects = ReadObjects(path);
    if (!objects) {
      return objects.error();
    }
    return CreateAll(*objects, path.string());
  }

  // Creates the objects in the given order and stops at the first failure; those created before it
  // stay in the store.
  Error CreateAll(const std::vector<json>& objects, std::string_view origin) {
    for (const json& object : objects) {
      auto created = Create(object);
      if (!created) {
        return Wrap(created.error(), fmt::format("seeding {}", origin));
      }
    }
    return {};
  }

  std::string Url() const {
    return fmt::format("{}://{}:{}", options.https ? "https" : "http", kHost, port);
  }

  // Declared first because store and api are built from it. The constructor's argument has been
  // moved from by then, so the initialisers read this member.
  const Options options;
  Store store;
  Api api;
  mutable std::mutex mu;
  std::string git_version;           // guarded by mu
  std::vector<FaultRule> faults;     // guarded by mu
  std::deque<JournalEntry> journal;  // guarded by mu
  size_t journal_bytes = 0;          // of the entries in journal; guarded by mu
  std::ofstream journal_out;         // guarded by mu
  std::string ca_pem;                // written once before the server listens
  int port = 0;                      // written once before the server listens
  int listen_fd = -1;                // written once before the server listens
  std::mutex stop_mu;
  bool stopped = false;  // guarded by stop_mu
  std::unique_ptr<Listener> http;
  std::thread listener;
  // Written by the listener thread and polled by others without a lock, hence atomic.
  std::atomic<bool> listener_done = false;
};

// Either returns a server that accepts connections or an error with nothing left running. An error
// before Listen needs no Stop, since no thread exists yet.
Result<std::unique_ptr<Server>> Server::Start(Options options) {
  if (options.max_watches == 0 || options.max_body_bytes == 0 || options.journal_limit == 0 ||
      options.journal_max_bytes == 0 || options.request_read_timeout.count() <= 0) {
    return Fail(Error(
        "max_watches, max_body_bytes, journal_limit, journal_max_bytes and request_read_timeout "
        "must be positive"));
  }
  if (options.port < 0 || options.port > 65535) {
    return Fail(Error::Format("invalid port {}", options.port));
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  if (!impl->options.journal_file.empty()) {
    // Created private: the journal holds request bodies.
    int fd =
        ::open(impl->options.journal_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      return Fail(Error::Format("cannot open journal {}: {}", impl->options.journal_file.string(),
                                std::strerror(errno)));
    }
    ::close(fd);
    impl->journal_out.open(impl->options.journal_file, std::ios::app);
    if (!impl->journal_out) {
      return Fail(Error::Format("cannot open journal {}", impl->options.journal_file.string()));
    }
  }
  // Every real cluster has the default namespace.
  if (auto created = impl->Create(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "default"}}}});
      !created) {
    return Fail(created.error());
  }
  for (const fs::path& seed : impl->options.seeds) {
    if (Error err = impl->Seed(seed)) {
      return Fail(err);
    }
  }
  if (Error err = impl->Listen()) {
    // Destroying a thread object that is still joinable would terminate the process, so the
    // listener is joined before the Impl goes away.
    impl->Stop();
    return Fail(err);
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }
void Server::Stop() { impl_->Stop(); }
int Server::port() const { return impl_->port; }
std::string Server::url() const { return impl_->Url(); }
std::string Server::ca_pem() const { return impl_->ca_pem; }

// Builds the YAML by hand. The certificate authority is included only with HTTPS, as base64 of its
// PEM text.
std::string Server::Kubeconfig() const {
  std::string cluster = fmt::format("    server: {}\n", impl_->Url());
  if (!impl_->ca_pem.empty()) {
    cluster += fmt::format("    certificate-authority-data: {}\n", EncodeBase64(impl_->ca_pem));
  }
  // Without a token the user is an empty map. The text is passed to the final format call as an
  // argument, so its braces come out as they are. A token is written as a JSON string, which YAML
  // reads too, so special characters in it are escaped.
  std::string user = impl_->options.token.empty()
                         ? "  user: {}\n"
                         : fmt::format("  user:\n    token: {}\n", Dump(impl_->options.token));
  return fmt::format(
      "apiVersion: v1\nkind: Config\nclusters:\n- name: {0}\n  cluster:\n{1}contexts:\n"
      "- name: {0}\n  context:\n    cluster: {0}\n    user: {0}\ncurrent-context: {0}\n"
      "users:\n- name: {0}\n{2}preferences: {{}}\n",
      kName, cluster, user);
}

// Readable by the owner alone, because the file can hold the token.
Error Server::WriteKubeconfig(const fs::path& path) const {
  return WriteFileAtomic(path, Kubeconfig(), fs::perms::owner_read | fs::perms::owner_write);
}

Error Server::Seed(const fs::path& path) { return impl_->Seed(path); }

Error Server::SeedText(std::string_view text) {
  auto objects = ParseObjects(text);
  if (!objects) {
    return objects.error();
  }
  return impl_->CreateAll(*objects, "text");
}

Result<json> Server::Create(const json& object) { return impl_->Create(object); }

CallResult Server::Call(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view content_type) {
  return impl_->Call(method, target, body, content_type);
}

// Takes the lock that the API's version callback takes, so a running server reports the new
// version from its next read on.
void Server::SetGitVersion(std::string git_version) {
  std::lock_guard lock(impl_->mu);
  impl_->git_version = std::move(git_version);
}

void Server::AddFault(FaultRule rule) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(std::move(rule));
}

// Replaces the whole list, along with the uses left on the old rules. Rules are tried in list
// order, so put the narrow ones before the broad ones.
void Server::SetFaults(std::vector<FaultRule> rules) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = std::move(rules);
}

void Server::ClearFaults() { SetFaults({}); }

// Returns a copy made under the lock, so the caller can go through it while requests keep adding
// entries.
std::vector<JournalEntry> Server::Journal() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->journal.begin(), impl_->journal.end()};
}

void Server::ClearJournal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.clear();
}

size_t Server::active_watches() const { return impl_->api.active_watches(); }

// Writes to a temporary file and renames it over the target, so a reader sees the old content or
// the new, never a part. The temporary file is in the same directory because rename does not work
// across file systems: process 42 writes "config" through "config.tmp42".
Error WriteFileAtomic(const fs::path& path, std::string_view content, fs::perms mode) {
  fs::path tmp = path;
  tmp += fmt::format(".tmp{}", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    return Error::Format("cannot write {}: {}", tmp.string(), std::strerror(errno));
  }
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked: if 6 of 10 are taken, the next call sends the last 4
    // from offset 6. A call interrupted by a signal is repeated.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error err = Error::Format("cannot write {}: {}", tmp.string(), std::strerror(errno));
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error err = Error::Format("cannot write {}: {}", tmp.string(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return err;
  }
  // Comes after a successful fsync, so that a crash cannot leave the new name on content that
  // never reached the disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = Error::Format("cannot rename {} to {}: {}", tmp.string(), path.string(),
                              std::strerror(errno));
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

}  // namespace velmora::tools::local_apiserver
