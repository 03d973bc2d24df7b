#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "pkg/metrics/family.h"
#include "pkg/metrics/published.h"

namespace velmora::pkg::metrics {

// The instruments of one kind that a family declares, created in declaration order on each init
// and replaced as one unit, so a record sees the handles of one meter only. A handle that the
// meter refused stays null, and only the records that feed it are dropped.
template <class T>
class InstrumentSet {
 public:
  InstrumentSet(logging::Logger logger, std::vector<InstrumentDecl> decls)
      : logger_(std::move(logger)), decls_(std::move(decls)) {}

  void init(platform::otel::Meter& meter) {
    auto handles = std::make_shared<Handles>();
    handles->reserve(decls_.size());
    for (const InstrumentDecl& decl : decls_) {
      handles->push_back(CreateInstrument<T>(meter, logger_, decl));
    }
    handles_.store(std::move(handles));
  }

  // The handle of the declaration at index; null before the first init or when refused.
  std::shared_ptr<T> Get(size_t index) const {
    auto handles = handles_.load();
    return handles && index < handles->size() ? (*handles)[index] : nullptr;
  }

 private:
  using Handles = std::vector<std::shared_ptr<T>>;
  const logging::Logger logger_;
  const std::vector<InstrumentDecl> decls_;
  Published<const Handles> handles_;
};

using CounterSet = InstrumentSet<platform::otel::Int64Counter>;

// Adds one to the counter at index; nothing while that counter is absent.
inline void Increment(const CounterSet& counters, size_t index, const Context& ctx,
                      const platform::otel::Attributes& attributes) {
  if (auto counter = counters.Get(index)) {
    counter->Add(ctx, 1, attributes);
  }
}

}  // namespace velmora::pkg::metrics
