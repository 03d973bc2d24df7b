/*
 * Declares short-lived reports that carry an owner, a summary and a list of results in a spec
 * below the usual object metadata. One template serves the namespaced and the cluster-wide form,
 * and an empty tag type keeps the two apart. The accessors reach through to the spec, so callers
 * can handle results without knowing where they are nested. AddToScheme has to run on a scheme
 * before that scheme can create these kinds by name.
 */
#pragma once

#include <string_view>

#include "platform/api/openreports/v1alpha1/reports.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/scheme.h"
#include "platform/jsonform/jsonform.h"

// The engine's short-lived reports (reports.velmora.io/v1), whose summary and results are Open
// Reports records.
namespace velmora::api::reports::v1 {

inline constexpr std::string_view kGroupName = "reports.velmora.io";
inline constexpr std::string_view kVersion = "v1";

using ReportResult = platform::api::openreports::v1alpha1::ReportResult;
using ReportSummary = platform::api::openreports::v1alpha1::ReportSummary;

struct EphemeralReportSpec {
  // Not optional: a report without an owner holds a blank reference, so test its fields, not its
  // presence.
  platform::apimachinery::OwnerReference owner;
  ReportSummary summary;
  platform::jsonform::Slice<ReportResult> results;

  bool operator==(const EphemeralReportSpec&) const = default;
};

// EphemeralReport (namespaced) and ClusterEphemeralReport (cluster-wide).
template <class Tag>
struct BasicEphemeralReport : platform::apimachinery::ObjectBase<BasicEphemeralReport<Tag>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  EphemeralReportSpec spec;

  // Refers to the list inside the report, so it is valid only as long as the report, and changes
  // made through it need no SetResults.
  platform::jsonform::Slice<ReportResult>& GetResults() { return spec.results; }
  const platform::jsonform::Slice<ReportResult>& GetResults() const { return spec.results; }
  // Takes the list by value and moves it in, so a caller passing a temporary or a moved list
  // avoids a copy. The summary is not recounted; set it separately.
  void SetResults(platform::jsonform::Slice<ReportResult> r) { spec.results = std::move(r); }
  void SetSummary(ReportSummary s) { spec.summary = s; }

  // A defaulted comparison includes the base class, so ObjectBase has to be comparable too.
  bool operator==(const BasicEphemeralReport&) const = default;
};

// The tags hold no data; they only make the two reports distinct C++ types that can be registered
// under different kinds.
struct EphemeralReportTag {};
struct ClusterEphemeralReportTag {};
using EphemeralReport = BasicEphemeralReport<EphemeralReportTag>;
using ClusterEphemeralReport = BasicEphemeralReport<ClusterEphemeralReportTag>;
using EphemeralReportList = platform::apimachinery::List<EphemeralReport>;
using ClusterEphemeralReportList = platform::apimachinery::List<ClusterEphemeralReport>;

// Registers ClusterEphemeralReport, ClusterEphemeralReportList, EphemeralReport and
// EphemeralReportList, then the common kinds of the group/version.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::reports::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::reports::v1::EphemeralReportSpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::reports::v1::EphemeralReport)
VELMORA_JSONFORM_DECLARE(::velmora::api::reports::v1::ClusterEphemeralReport)
VELMORA_JSONFORM_DECLARE(::velmora::api::reports::v1::EphemeralReportList)
VELMORA_JSONFORM_DECLARE(::velmora::api::reports::v1::ClusterEphemeralReportList)
}  // namespace velmora::platform::jsonform
