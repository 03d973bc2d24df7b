#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "tools/local-apiserver/fault.h"

namespace velmora::tools::local_apiserver {

struct Options {
  int port = 0;  // 0: an ephemeral port; the server always listens on 127.0.0.1
  bool https = false;
  std::string token;  // when set, every request needs "Authorization: Bearer <token>"
  std::string git_version = "v1.28.3";
  // Applied in order, before the server listens.
  std::vector<std::filesystem::path> seeds;
  std::vector<FaultRule> faults;
  std::filesystem::path journal_file;  // appended to, one JSON line per request, when set

  // Bounds.
  size_t max_watches = 128;
  size_t max_body_bytes = 3 * 1024 * 1024;
  size_t event_history = 1000;
  size_t journal_limit = 100000;                // entries kept in memory; the oldest go first
  size_t journal_max_bytes = 64 * 1024 * 1024;  // of paths, queries and bodies kept in memory
  // A request (line, headers and body) must arrive within this time of its first byte.
  std::chrono::milliseconds request_read_timeout{10000};
  std::chrono::milliseconds bookmark_interval{5000};
  std::chrono::seconds max_watch_timeout{1800};
};

struct JournalEntry {
  std::string method;
  std::string path;
  std::string query;  // raw, as sent
  std::string body;   // Secret bodies are replaced by "<redacted>"
  int status = 0;

  nlohmann::json ToJSON() const;
  size_t bytes() const { return method.size() + path.size() + query.size() + body.size(); }
};

// The answer to an in-process call.
struct CallResult {
  int status = 0;
  nlohmann::json body;
};

// A Kubernetes API server of our own for development, demos and tests: core v1 namespaces,
// configmaps, secrets and events, coordination.k8s.io/v1 leases, apiextensions.k8s.io/v1
// customresourcedefinitions and the custom resources they define, in memory.
class Server {
 public:
  // Seeds, then listens; the server is ready when this returns.
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Ends open watches, stops listening and waits for the request threads. Idempotent.
  void Stop();

  int port() const;
  std::string url() const;     // "https://127.0.0.1:<port>"
  std::string ca_pem() const;  // empty over HTTP
  // A kubeconfig for this server (context "local-apiserver").
  std::string Kubeconfig() const;
  // Writes it to a temporary file beside `path` (mode 0600) and renames it into place.
  Error WriteKubeconfig(const std::filesystem::path& path) const;

  // Seeding: each object is created as by a POST; a namespaced object needs its namespace.
  Error Seed(const std::filesystem::path& path);
  Error SeedText(std::string_view yaml_or_json);
  Result<nlohmann::json> Create(const nlohmann::json& object);

  // Runs a request in-process, past authentication, faults and the journal.
  CallResult Call(std::string_view method, std::string_view target, std::string_view body = {},
                  std::string_view content_type = "application/json");

  void SetGitVersion(std::string git_version);

  void AddFault(FaultRule rule);
  void SetFaults(std::vector<FaultRule> rules);
  void ClearFaults();

  std::vector<JournalEntry> Journal() const;
  void ClearJournal();

  size_t active_watches() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes content to a temporary file beside path and renames it into place.
Error WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms mode);

}  // namespace velmora::tools::local_apiserver
