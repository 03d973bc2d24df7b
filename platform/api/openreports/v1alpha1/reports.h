#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/apimachinery/labels.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/object_reference.h"
#include "platform/apimachinery/timestamp.h"
#include "platform/jsonform/jsonform.h"

// The records of the Open Reports API (openreports.io/v1alpha1) that the engine fills.
namespace velmora::platform::api::openreports::v1alpha1 {

inline constexpr std::string_view kGroupName = "openreports.io";
inline constexpr std::string_view kVersion = "v1alpha1";

// Counts of results by outcome; every counter is always written.
struct ReportSummary {
  int64_t pass = 0;
  int64_t fail = 0;
  int64_t warn = 0;
  int64_t error = 0;
  int64_t skip = 0;

  bool operator==(const ReportSummary&) const = default;
};

// One result. Subjects are written under "resources" and the description under "message".
struct ReportResult {
  std::string source;
  std::string policy;
  std::string rule;
  std::string category;
  std::string severity;
  apimachinery::Timestamp timestamp;
  std::string result;
  bool scored = false;
  jsonform::Slice<apimachinery::ObjectReference> subjects;       // "resources"
  std::optional<apimachinery::LabelSelector> resource_selector;  // "resourceSelector"
  std::string description;                                       // "message"
  jsonform::Map<std::string> properties;

  bool operator==(const ReportResult&) const = default;
};

// The fields shared by the namespaced Report and the cluster-wide ClusterReport.
template <class Tag>
struct BasicReport : apimachinery::ObjectBase<BasicReport<Tag>> {
  apimachinery::TypeMeta type_meta;
  apimachinery::ObjectMeta metadata;
  std::string source;
  std::optional<apimachinery::ObjectReference> scope;
  std::optional<apimachinery::LabelSelector> scope_selector;  // "scopeSelector"
  nlohmann::json configuration;                               // null when absent
  ReportSummary summary;
  jsonform::Slice<ReportResult> results;

  bool operator==(const BasicReport&) const = default;
};

struct ReportTag {};
struct ClusterReportTag {};
using Report = BasicReport<ReportTag>;
using ClusterReport = BasicReport<ClusterReportTag>;
using ReportList = apimachinery::List<Report>;
using ClusterReportList = apimachinery::List<ClusterReport>;

}  // namespace velmora::platform::api::openreports::v1alpha1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::ReportSummary)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::ReportResult)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::Report)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::ClusterReport)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::ReportList)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::openreports::v1alpha1::ClusterReportList)
}  // namespace velmora::platform::jsonform
