/*
 * Binds a client's kind, namespace and client type to a metrics manager once, so that each later
 * call passes just the operation. Both factories build the same recorder class and differ only in
 * the namespace they give it. Its two record methods meet in RecordWithContext, which forwards to
 * the manager's RecordClientQueries.
 */
#include "pkg/metrics/recorder.h"

namespace velmora::pkg::metrics {
namespace {

class clientQueryRecorder final : public Recorder {
 public:
  clientQueryRecorder(std::shared_ptr<MetricsConfigManager> manager, std::string_view ns,
                      std::string_view kind, ClientType client)
      : manager_(std::move(manager)), ns_(ns), kind_(kind), client_(client) {}

  void Record(ClientQueryOperation operation) const override {
    RecordWithContext(Context::Background(), operation);
  }

  void RecordWithContext(const Context& ctx, ClientQueryOperation operation) const override {
    // A recorder built with a null manager is valid and drops the count.
    if (manager_) {
      manager_->RecordClientQueries(ctx, operation, client_, kind_, ns_);
    }
  }

 private:
  const std::shared_ptr<MetricsConfigManager> manager_;
  // Owned copies, because the factories receive string views whose text may be gone when a later
  // call records.
  const std::string ns_;
  const std::string kind_;
  const std::string client_;
};

}  // namespace

std::shared_ptr<const Recorder> ClusteredClientQueryRecorder(
    std::shared_ptr<MetricsConfigManager> manager, std::string_view kind, ClientType client) {
  return std::make_shared<clientQueryRecorder>(std::move(manager), "", kind, client);
}

std::shared_ptr<const Recorder> NamespacedClientQueryRecorder(
    std::shared_ptr<MetricsConfigManager> manager, std::string_view ns, std::string_view kind,
    ClientType client) {
  return std::make_shared<clientQueryRecorder>(std::move(manager), ns, kind, client);
}

}  // namespace velmora::pkg::metrics
