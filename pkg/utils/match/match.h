#pragma once

#include "platform/apimachinery/labels.h"
#include "platform/base/result.h"

namespace velmora::pkg::utils::match {

// Whether the labels satisfy a selector whose matchLabels may hold glob patterns (made concrete
// with the labels first). An absent selector gives false; a present one without labels and
// expressions gives true. A selector the platform refuses (an expression value holding "*", for
// instance) is logged as "failed to build label selector" and its error returned.
Result<bool> CheckSelector(const platform::apimachinery::LabelSelector* selector,
                           const platform::apimachinery::Labels& labels);

}  // namespace velmora::pkg::utils::match
