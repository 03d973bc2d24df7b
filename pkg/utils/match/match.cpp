/*
 * Matches labels against a selector in two steps that share the same labels: they first make its
 * wildcard patterns concrete, and are then tested against the matcher built from the result.
 */
#include "pkg/utils/match/match.h"

#include "pkg/engine/wildcards/wildcards.h"
#include "pkg/logging/logging.h"

namespace velmora::pkg::utils::match {

Result<bool> CheckSelector(const platform::apimachinery::LabelSelector* selector,
                           const platform::apimachinery::Labels& labels) {
  if (selector == nullptr) {
    return false;
  }
  // The result is a separate object, so the caller's selector keeps its patterns.
  const platform::apimachinery::LabelSelector concrete =
      engine::wildcards::ReplaceInSelector(*selector, labels);
  Result<platform::apimachinery::Selector> built =
      platform::apimachinery::LabelSelectorAsSelector(&concrete);
  if (!built) {
    logging::Error(built.error(), "failed to build label selector");
    return Fail(built.error());
  }
  return built->Matches(labels);
}

}  // namespace velmora::pkg::utils::match
