/*
 * Holds the JSON field tables for the report records and turns them into JSON support with
 * VELMORA_JSONFORM_DEFINE. Each table is an overload of JSONFields chosen by a pointer type; the
 * pointer is an unnamed tag and is never read. BasicReport has a single templated table, which
 * covers both report kinds.
 */
#include "platform/api/openreports/v1alpha1/reports.h"

namespace velmora::platform::api::openreports::v1alpha1 {

using jsonform::Always, jsonform::Inline, jsonform::Omit;

constexpr auto JSONFields(const ReportSummary*) {
  using R = ReportSummary;
  return std::tuple{Always("pass", &R::pass), Always("fail", &R::fail), Always("warn", &R::warn),
                    Always("error", &R::error), Always("skip", &R::skip)};
}

constexpr auto JSONFields(const ReportResult*) {
  using R = ReportResult;
  // The strings are the JSON contract, not the member names: a member can be renamed freely, but
  // editing a key changes what is written.
  return std::tuple{
      Always("source", &R::source),     Always("policy", &R::policy),
      Omit("rule", &R::rule),           Omit("category", &R::category),
      Omit("severity", &R::severity),   Always("timestamp", &R::timestamp),
      Omit("result", &R::result),       Omit("scored", &R::scored),
      Omit("resources", &R::subjects),  Omit("resourceSelector", &R::resource_selector),
      Omit("message", &R::description), Omit("properties", &R::properties)};
}

// Tag only keeps Report and ClusterReport distinct types and adds no field.
template <class Tag>
constexpr auto JSONFields(const BasicReport<Tag>*) {
  using R = BasicReport<Tag>;
  // type_meta is the one entry given without a key.
  return std::tuple{Inline(&R::type_meta),
                    Always("metadata", &R::metadata),
                    Omit("source", &R::source),
                    Omit("scope", &R::scope),
                    Omit("scopeSelector", &R::scope_selector),
                    Omit("configuration", &R::configuration),
                    Always("summary", &R::summary),
                    Omit("results", &R::results)};
}

}  // namespace velmora::platform::api::openreports::v1alpha1

namespace velmora::platform::jsonform {
// These lines pair one for one with VELMORA_JSONFORM_DECLARE in the header.
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::ReportSummary)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::ReportResult)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::Report)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::ClusterReport)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::ReportList)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::openreports::v1alpha1::ClusterReportList)
}  // namespace velmora::platform::jsonform
