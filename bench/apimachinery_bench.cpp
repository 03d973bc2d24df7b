// Reading a list of typed objects into records and writing it back, against a plain parse and
// dump of the same document as a generic value.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/labels.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/jsonform/jsonform.h"

namespace am = velmora::platform::apimachinery;
namespace jf = velmora::platform::jsonform;

namespace {

// The smallest nested record: two fields listed with Always and one optional, repeated twice in
// each app.
struct Port {
  std::string name;
  int32_t port = 0;
  std::optional<std::string> protocol;
  bool operator==(const Port&) const = default;
};
// The pointer is unnamed because its type alone selects the overload; its value is not used.
constexpr auto JSONFields(const Port*) {
  return std::tuple{jf::Always("name", &Port::name), jf::Always("port", &Port::port),
                    jf::Omit("protocol", &Port::protocol)};
}

// Mixes the shapes a typed reader must handle: plain text, an integer, an optional flag, lists of
// records and of strings, a nested optional record and a string map. Document() leaves paused
// unset, so that field stays absent in every app.
struct Spec {
  std::string image;
  int64_t replicas = 0;
  std::optional<bool> paused;
  jf::Slice<Port> ports;
  jf::Slice<std::string> args;
  std::optional<am::LabelSelector> selector;
  jf::Map<std::string> env;
  bool operator==(const Spec&) const = default;
};
constexpr auto JSONFields(const Spec*) {
  using R = Spec;
  return std::tuple{jf::Always("image", &R::image), jf::Omit("replicas", &R::replicas),
                    jf::Omit("paused", &R::paused), jf::Always("ports", &R::ports),
                    jf::Omit("args", &R::args),     jf::Omit("selector", &R::selector),
                    jf::Omit("env", &R::env)};
}

struct Status {
  jf::Slice<am::Condition> conditions;
  double ratio = 0;
  bool operator==(const Status&) const = default;
};
constexpr auto JSONFields(const Status*) {
  return std::tuple{jf::Omit("conditions", &Status::conditions), jf::Omit("ratio", &Status::ratio)};
}

struct App : am::ObjectBase<App> {
  am::TypeMeta type_meta;
  am::ObjectMeta metadata;
  Spec spec;
  Status status;
  bool operator==(const App&) const = default;
};
constexpr auto JSONFields(const App*) {
  using R = App;
  // Inline takes no key: the type fields sit directly in the app's own object, beside metadata,
  // spec and status, and not under a nested one.
  return std::tuple{jf::Inline(&R::type_meta), jf::Omit("metadata", &R::metadata),
                    jf::Omit("spec", &R::spec), jf::Omit("status", &R::status)};
}

// About 100 KB: a list of apps with metadata, nested lists, a selector and conditions.
std::string Document() {
  am::List<App> list;
  list.type_meta = {"example.velmora.io/v1", "AppList"};
  list.metadata.resource_version = "12345";
  // Apps are added until the written list reaches 102,400 bytes, with 1000 items as the upper
  // bound. The fields vary with i through small moduli, so neighbouring apps differ but the
  // document is the same on every run.
  for (int i = 0; list.items.size() < 1000; ++i) {
    App& app = list.items.emplace_back();
    app.type_meta = {"example.velmora.io/v1", "App"};
    app.metadata.name = fmt::format("app-{}", i);
    app.metadata.namespace_ = fmt::format("team-{}", i % 7);
    // The number is zero-padded to 12 digits to keep the UUID shape: i = 42 ends in 000000000042.
    app.metadata.uid = fmt::format("6f1c0e2a-0000-4000-8000-{:012}", i);
    app.metadata.resource_version = std::to_string(1000 + i);
    // Cycles through 1 to 5, never 0: i = 7 gives 3.
    app.metadata.generation = i % 5 + 1;
    app.metadata.creation_timestamp = "2024-01-02T03:04:05Z";
    app.metadata.labels = {{"app", app.metadata.name}, {"tier", i % 2 ? "front" : "back"}};
    app.metadata.annotations = {{"note", "owner <team> & friends"}};
    app.spec.image = fmt::format("registry.example.com/app:{}.{}", i % 3, i);
    app.spec.replicas = i % 4;
    // The second port has no protocol, so both the set and the unset state of the optional are
    // exercised.
    app.spec.ports = {Port{"http", 8080, "TCP"}, Port{"metrics", 9090, std::nullopt}};
    app.spec.args = {"--verbose", "--level=2"};
    app.spec.env = {{"MODE", "fast"}, {"ZONE", "eu"}};
    am::LabelSelector sel;
    sel.match_labels = {{"app", app.metadata.name}};
    sel.match_expressions.push_back({"tier", "In", {"front", "back"}});
    app.spec.selector = sel;
    // The Unix time is 2024-01-02T03:04:05Z, the same instant as the creation timestamp above,
    // here built from a number instead of text.
    app.status.conditions.push_back(
        {"Ready", "True", 1, am::Time::FromUnix(1704164645), "Succeeded", "all good"});
    // Yields 0, 0.25, 0.5 and 0.75, all exact in binary, so the numbers print briefly and read
    // back unchanged.
    app.status.ratio = 0.25 * (i % 4);
    // The whole list is written again after each app to learn its size, which makes building
    // quadratic in the number of apps. That is affordable only because Doc() does it once, outside
    // the timed loops.
    std::string text = *jf::Marshal(list);
    if (text.size() >= 100 * 1024) {
      break;
    }
  }
  return *jf::Marshal(list);
}

// Built on the first call and kept for the life of the process, so all four benchmarks work on the
// same text and their byte rates can be compared.
const std::string& Doc() {
  static const std::string doc = Document();
  return doc;
}

void BM_TypedReadWrite(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    auto list = jf::Parse<am::List<App>>(doc);
    auto text = jf::Marshal(*list);
    benchmark::DoNotOptimize(text);
  }
  // Counts the document once per iteration although it is both read and written, so the rate means
  // documents handled, on the same scale as the read-only and write-only runs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_TypedReadWrite)->Unit(benchmark::kMicrosecond);

void BM_TypedRead(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    auto list = jf::Parse<am::List<App>>(doc);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMicrosecond);

void BM_TypedWrite(benchmark::State& state) {
  const std::string& doc = Doc();
  // Parsed once before the loop, so that only the writing is timed.
  auto list = *jf::Parse<am::List<App>>(doc);
  for (auto _ : state) {
    auto text = jf::Marshal(list);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TypedWrite)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    // The yardstick for BM_TypedReadWrite. The generic value keeps object members in a sorted map,
    // so the dumped text may order its keys differently from the input.
    std::string text = nlohmann::json::parse(doc).dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMicrosecond);

}  // namespace
