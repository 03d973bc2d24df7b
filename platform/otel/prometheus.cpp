/*
 * Renders collected metrics as Prometheus text and keeps the registry of readers that a scrape
 * collects from. Writing takes two passes: AddMetric groups the streams by exposition name into
 * families that point into the caller's data, then each family is sorted and written series by
 * series. A false from the sink passes up through every level and ends the writing. Exporter links
 * the SDK to the registry by forwarding its reader calls to a ManualReader it has registered,
 * which GatherTo later collects.
 */
#include "platform/otel/prometheus.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora::platform::otel {
namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes several underscores. A name may not
// start with a digit or be empty: "2xx.rate" gives "_2xx_rate" and "" gives "_". Colons are legal
// in metric names but not in label names, hence the flag.
std::string SanitizeName(std::string_view name, bool allow_colon) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || (allow_colon && c == ':');
    out.push_back(ok ? c : '_');
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) {
    out.insert(out.begin(), '_');
  }
  return out;
}

// A raw quote would end the quoted value early and a raw newline would end the sample line.
std::string EscapeLabelValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Help text is not quoted in the exposition, so double quotes stay as they are here.
std::string EscapeHelp(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FormatDouble(double v) {
  // NaN and the infinities are spelled out because fmt would print "nan" and "inf" instead of the
  // format's usual spellings.
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  return fmt::format("{}", v);
}

std::string FormatValue(const std::variant<int64_t, double>& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    return std::to_string(*i);
  }
  return FormatDouble(std::get<double>(v));
}

std::string AttrText(const AttrValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(x);
        } else {
          return FormatDouble(x);
        }
      },
      v);
}

// Label pairs sorted by name, in braces; empty without attributes.
std::string Labels(const Attributes& attrs) {
  // Keys that sanitise to one label name ("a.b", "a_b") share it: their values are joined with
  // ";" in the order of the original keys, so that no attribute is lost.
  std::map<std::string, std::map<std::string_view, std::string>> labels;
  for (const KeyValue& kv : attrs) {
    // The inner map orders by original key, so "a.b"=1 and "a_b"=2 give a_b="1;2", as "." sorts
    // before "_". Its keys are views into attrs, which outlives the map. An original key that
    // occurs twice keeps its last value.
    labels[SanitizeName(kv.key, false)][kv.key] = AttrText(kv.value);
  }
  std::string out;
  for (const auto& [name, values] : labels) {
    out += out.empty() ? "{" : ",";
    out += name + "=\"";
    bool first = true;
    for (const auto& [key, value] : values) {
      out += first ? "" : ";";
      out += EscapeLabelValue(value);
      first = false;
    }
    out += "\"";
  }
  return out.empty() ? out : out + "}";
}

// One series of a family: its label text (also its sort key) and its point.
struct Series {
  std::string labels;
  // Exactly one of the two pointers is set, and WriteSeries chooses the output form by it. Both
  // point into the caller's metric data, which must outlive the series.
  const NumberPoint* number = nullptr;
  const HistogramPoint* histogram = nullptr;
};

struct Family {
  std::string help;
  std::string type;
  std::vector<Series> series;
};

// Files one stream under its exposition name. The first stream with a name fixes the help text and
// type; later ones of the same type add their series, whatever scope or resource they come from.
void AddMetric(const MetricData& m, std::map<std::string, Family>& families) {
  std::string name = SanitizeName(m.name, true);
  std::string type;
  switch (m.kind) {
    case MetricDataKind::kSum:
      // A sum that can fall is shown as a gauge, since a Prometheus counter may only rise or
      // reset.
      type = m.monotonic ? "counter" : "gauge";
      // The suffix is settled before the family lookup, so counters "jobs" and "jobs_total" share
      // one family, and a gauge named "jobs_total" clashes with them.
      if (m.monotonic && !name.ends_with("_total")) {
        name += "_total";
      }
      break;
    case MetricDataKind::kGauge:
      type = "gauge";
      break;
    case MetricDataKind::kHistogram:
      type = "histogram";
      break;
  }
  Family& family = families[name];
  // An empty type marks a family that the lookup just created, as every kind above sets a type.
  if (family.type.empty()) {
    family.help = m.description;
    family.type = type;
  } else if (family.type != type) {
    return;  // one name, one type: a clashing stream is left out rather than corrupt the family
  }
  for (const NumberPoint& p : m.points) {
    family.series.push_back({Labels(p.attributes), &p, nullptr});
  }
  for (const HistogramPoint& p : m.histograms) {
    family.series.push_back({Labels(p.attributes), nullptr, &p});
  }
}

// Writes the lines of one series; false once the sink has ended the writing.
bool WriteSeries(const std::string& name, const Series& s, const TextSink& sink) {
  auto line = [&](std::string_view suffix, std::string_view labels, std::string_view extra,
                  const std::string& value) {
    // Sends the parts separately, so the long label text is never copied into a joined line; the
    // first false skips the rest.
    return sink(name) && sink(suffix) && sink(labels) && sink(extra) && sink(" ") && sink(value) &&
           sink("\n");
  };
  if (s.number != nullptr) {
    return line("", s.labels, "", FormatValue(s.number->value));
  }
  const HistogramPoint& p = *s.histogram;
  // The bucket lines carry the series' labels with "le" last.
  const std::string_view open = s.labels.empty()
                                    ? std::string_view("{")
                                    : std::string_view(s.labels).substr(0, s.labels.size() - 1);
  // Labels {ok="true"} lose their closing brace and continue with ,le="5"}, while a series without
  // labels starts at { and needs no comma.
  const std::string_view comma = s.labels.empty() ? "" : ",";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < p.bucket_counts.size(); ++i) {
    // The data counts each bucket alone, but a Prometheus bucket counts everything up to its
    // bound: counts 1, 0, 2 are written as 1, 1, 3.
    cumulative += p.bucket_counts[i];
    // The count past the last bound belongs to the +Inf bucket.
    const std::string le = i < p.bounds.size() ? FormatDouble(p.bounds[i]) : "+Inf";
    if (!line("_bucket", open, fmt::format("{}le=\"{}\"}}", comma, le),
              std::to_string(cumulative))) {
      return false;
    }
  }
  return line("_sum", s.labels, "", FormatDouble(p.sum)) &&
         line("_count", s.labels, "", std::to_string(p.count));
}

class Registry final : public PrometheusRegistry {
 public:
  void Register(const std::string& name, std::shared_ptr<ManualReader> reader) override {
    std::lock_guard lock(mu_);
    readers_[name] = std::move(reader);
  }
  void Unregister(const std::string& name, const ManualReader* reader) override {
    std::lock_guard lock(mu_);
    auto it = readers_.find(name);
    // If exporter B has replaced A under one name, a late shutdown of A finds B here and leaves it
    // registered.
    if (it != readers_.end() && it->second.get() == reader) {
      readers_.erase(it);
    }
  }
  bool GatherTo(const TextSink& sink) override {
    std::vector<std::shared_ptr<ManualReader>> readers;
    {
      // Copies the pointers and releases the lock before collecting, so a slow scrape does not
      // block registration, and a reader unregistered meanwhile stays alive until the scrape is
      // done.
      std::lock_guard lock(mu_);
      for (const auto& [name, r] : readers_) {
        readers.push_back(r);
      }
    }
    std::vector<ResourceMetrics> data;
    for (const auto& r : readers) {
      // A reader that yields nothing is passed over; the others are still written.
      if (auto collected = r->Collect()) {
        data.push_back(std::move(*collected));
      }
    }
    return WritePrometheusText(data, sink);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<ManualReader>> readers_;  // guarded by mu_
};

class Exporter final : public MetricReader {
 public:
  explicit Exporter(PrometheusRegistry& registry) : registry_(registry) {
    // reader_ is already built here, because its member initializer runs before the constructor
    // body. The registry is held by reference and must outlive the exporter's use of it.
    registry_.Register("otel", reader_);
  }
  void SetProducer(Producer producer) override { reader_->SetProducer(std::move(producer)); }
  Error ForceFlush(const Context& ctx) override { return reader_->ForceFlush(ctx); }
  Error Shutdown(const Context& ctx) override {
    // Withdraws first, so that later scrapes no longer pick up a reader that is shutting down.
    registry_.Unregister("otel", reader_.get());
    return reader_->Shutdown(ctx);
  }

 private:
  PrometheusRegistry& registry_;
  const std::shared_ptr<ManualReader> reader_ = NewManualReader();
};

}  // namespace

bool WritePrometheusText(const std::vector<ResourceMetrics>& data, const TextSink& sink) {
  std::map<std::string, Family> families;
  for (const ResourceMetrics& rm : data) {
    for (const ScopeMetrics& scope : rm.scopes) {
      for (const MetricData& m : scope.metrics) {
        AddMetric(m, families);
      }
    }
  }
  for (auto& [name, family] : families) {
    // A stream without points still creates its family; skipping it avoids headers with no samples
    // below them.
    if (family.series.empty()) {
      continue;
    }
    if (!sink("# HELP " + name + " " + EscapeHelp(family.help) + "\n") ||
        !sink("# TYPE " + name + " " + family.type + "\n")) {
      return false;
    }
    // Series with equal labels keep their collection order, so the output stays repeatable.
    std::stable_sort(family.series.begin(), family.series.end(),
                     [](const Series& a, const Series& b) { return a.labels < b.labels; });
    for (const Series& series : family.series) {
      if (!WriteSeries(name, series, sink)) {
        return false;
      }
    }
  }
  return true;
}

std::string EncodePrometheusText(const std::vector<ResourceMetrics>& data) {
  std::string out;
  // This sink accepts every piece, so the result can only be true and is not checked.
  WritePrometheusText(data, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string PrometheusRegistry::Gather() {
  std::string out;
  GatherTo([&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::shared_ptr<PrometheusRegistry> NewPrometheusRegistry() { return std::make_shared<Registry>(); }

PrometheusRegistry& DefaultPrometheusRegistry() {
  static auto* registry = new Registry();  // never destroyed: a scrape may run at exit
  return *registry;
}

std::shared_ptr<MetricReader> NewPrometheusExporter(PrometheusRegistry& registry) {
  return std::make_shared<Exporter>(registry);
}

}  // namespace velmora::platform::otel
