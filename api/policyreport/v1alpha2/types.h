#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/openreports/v1alpha1/reports.h"
#include "platform/apimachinery/labels.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/object_reference.h"
#include "platform/apimachinery/scheme.h"
#include "platform/apimachinery/timestamp.h"
#include "platform/jsonform/jsonform.h"

// The shared policy report format of wgpolicyk8s.io/v1alpha2, which Open Reports takes over.
namespace velmora::api::policyreport::v1alpha2 {

inline constexpr std::string_view kGroupName = "wgpolicyk8s.io";
inline constexpr std::string_view kVersion = "v1alpha2";

// The outcome of a result ("pass", "fail", ...) and a policy's severity: texts nothing checks.
using PolicyResult = std::string;
using PolicySeverity = std::string;

// Counts of the results by outcome; each counter is always written.
struct PolicyReportSummary {
  int64_t pass = 0;
  int64_t fail = 0;
  int64_t warn = 0;
  int64_t error = 0;
  int64_t skip = 0;

  // The written form read back as a map: the five keys, each a double.
  std::map<std::string, nlohmann::json> ToMap() const;

  bool operator==(const PolicyReportSummary&) const = default;
};

struct PolicyReportResult {
  std::string source;
  std::string policy;
  std::string rule;
  platform::jsonform::Slice<platform::apimachinery::ObjectReference> resources;
  std::optional<platform::apimachinery::LabelSelector> resource_selector;  // "resourceSelector"
  std::string message;
  PolicyResult result;
  bool scored = false;
  platform::jsonform::Map<std::string> properties;
  platform::apimachinery::Timestamp timestamp;
  std::string category;
  PolicySeverity severity;

  bool operator==(const PolicyReportResult&) const = default;
};

// The Open Reports record a report converts into.
template <class Tag>
struct OpenReportsOf;

// PolicyReport (namespaced) and ClusterPolicyReport (cluster-wide): the same fields, at the top
// level of the object.
template <class Tag>
struct BasicPolicyReport : platform::apimachinery::ObjectBase<BasicPolicyReport<Tag>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  std::optional<platform::apimachinery::ObjectReference> scope;
  std::optional<platform::apimachinery::LabelSelector> scope_selector;  // "scopeSelector"
  PolicyReportSummary summary;
  platform::jsonform::Slice<PolicyReportResult> results;

  platform::jsonform::Slice<PolicyReportResult>& GetResults() { return results; }
  const platform::jsonform::Slice<PolicyReportResult>& GetResults() const { return results; }
  void SetResults(platform::jsonform::Slice<PolicyReportResult> r) { results = std::move(r); }
  void SetSummary(PolicyReportSummary s) { summary = s; }
  // A new Open Reports record: the metadata, scope, selector and summary copied, each result
  // mapped field by field, the source "velmora"; kind, apiVersion and configuration left empty.
  typename OpenReportsOf<Tag>::type ToOpenReports() const;

  bool operator==(const BasicPolicyReport&) const = default;
};

struct PolicyReportTag {};
struct ClusterPolicyReportTag {};
template <>
struct OpenReportsOf<PolicyReportTag> {
  using type = platform::api::openreports::v1alpha1::Report;
};
template <>
struct OpenReportsOf<ClusterPolicyReportTag> {
  using type = platform::api::openreports::v1alpha1::ClusterReport;
};

using PolicyReport = BasicPolicyReport<PolicyReportTag>;
using ClusterPolicyReport = BasicPolicyReport<ClusterPolicyReportTag>;
using PolicyReportList = platform::apimachinery::List<PolicyReport>;
using ClusterPolicyReportList = platform::apimachinery::List<ClusterPolicyReport>;

// Registers ClusterPolicyReport, ClusterPolicyReportList, PolicyReport and PolicyReportList, then
// the common kinds of the group/version.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::policyreport::v1alpha2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::PolicyReportSummary)
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::PolicyReportResult)
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::PolicyReport)
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::ClusterPolicyReport)
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::PolicyReportList)
VELMORA_JSONFORM_DECLARE(::velmora::api::policyreport::v1alpha2::ClusterPolicyReportList)
}  // namespace velmora::platform::jsonform
