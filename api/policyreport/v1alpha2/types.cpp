/*
 * Describes how policy reports look as JSON, turns them into Open Reports records and registers
 * their kinds with a scheme. The JSONFields overloads pair keys with members, and the codec
 * definitions that follow build on them, which is why the overloads stand first. ToMap takes its
 * values from that same written form, while ToOpenReports copies members directly and involves no
 * JSON. The body of ToOpenReports exists only in this source, so the explicit instantiations are
 * what let other sources link against it.
 */
#include "api/policyreport/v1alpha2/types.h"

namespace velmora::api::policyreport::v1alpha2 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

// The pointer parameter only selects the overload; it has no name and is not read.
constexpr auto JSONFields(const PolicyReportSummary*) {
  using R = PolicyReportSummary;
  return std::tuple{Always("pass", &R::pass), Always("fail", &R::fail), Always("warn", &R::warn),
                    Always("error", &R::error), Always("skip", &R::skip)};
}

constexpr auto JSONFields(const PolicyReportResult*) {
  using R = PolicyReportResult;
  // Tuple order is the order of the keys in the output. Omit drops a false scored just as it drops
  // an empty rule, so after a round trip an explicit false looks the same as a missing key.
  return std::tuple{Always("source", &R::source),
                    Always("policy", &R::policy),
                    Omit("rule", &R::rule),
                    Omit("resources", &R::resources),
                    Omit("resourceSelector", &R::resource_selector),
                    Omit("message", &R::message),
                    Omit("result", &R::result),
                    Omit("scored", &R::scored),
                    Omit("properties", &R::properties),
                    Always("timestamp", &R::timestamp),
                    Omit("category", &R::category),
                    Omit("severity", &R::severity)};
}

template <class Tag>
constexpr auto JSONFields(const BasicPolicyReport<Tag>*) {
  using R = BasicPolicyReport<Tag>;
  // Inline places kind and apiVersion beside metadata instead of under a key of their own.
  return std::tuple{Inline(&R::type_meta),          Always("metadata", &R::metadata),
                    Omit("scope", &R::scope),       Omit("scopeSelector", &R::scope_selector),
                    Always("summary", &R::summary), Omit("results", &R::results)};
}

}  // namespace velmora::api::policyreport::v1alpha2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::PolicyReportSummary)
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::PolicyReportResult)
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::PolicyReport)
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::ClusterPolicyReport)
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::PolicyReportList)
VELMORA_JSONFORM_DEFINE(::velmora::api::policyreport::v1alpha2::ClusterPolicyReportList)
}  // namespace velmora::platform::jsonform

namespace velmora::api::policyreport::v1alpha2 {

namespace openreports = platform::api::openreports::v1alpha1;

std::map<std::string, nlohmann::json> PolicyReportSummary::ToMap() const {
  std::map<std::string, nlohmann::json> out;
  // Neither step can fail for five integers.
  Result<std::string> text = platform::jsonform::Marshal(*this);
  Result<nlohmann::ordered_json> dom = platform::jsonform::ParseDOM(text.value_or("{}"));
  if (!dom) {
    return out;
  }
  // Doubles hold every whole number exactly only up to 2^53, so a larger counter may come out
  // rounded.
  const nlohmann::json value =
      platform::jsonform::ToGeneric(*dom, platform::jsonform::Numbers::kDoubles);
  for (const auto& [key, number] : value.items()) {
    out.emplace(key, number);
  }
  return out;
}

template <class Tag>
typename OpenReportsOf<Tag>::type BasicPolicyReport<Tag>::ToOpenReports() const {
  typename OpenReportsOf<Tag>::type out;
  out.metadata = metadata;
  // Names the source of the report alone: a result whose source is "other" keeps it.
  out.source = "velmora";
  out.scope = scope;
  out.scope_selector = scope_selector;
  // Taken over as it stands, not recounted from the results, so a summary that disagrees with them
  // still does afterwards.
  out.summary = {.pass = summary.pass,
                 .fail = summary.fail,
                 .warn = summary.warn,
                 .error = summary.error,
                 .skip = summary.skip};
  out.results.reserve(results.size());
  for (const PolicyReportResult& r : results) {
    // Two members change name on the way: resources becomes subjects and message becomes
    // description. Designated initializers must follow the declaration order of ReportResult, so a
    // new field goes in at its place there.
    out.results.push_back(openreports::ReportResult{.source = r.source,
                                                    .policy = r.policy,
                                                    .rule = r.rule,
                                                    .category = r.category,
                                                    .severity = r.severity,
                                                    .timestamp = r.timestamp,
                                                    .result = r.result,
                                                    .scored = r.scored,
                                                    .subjects = r.resources,
                                                    .resource_selector = r.resource_selector,
                                                    .description = r.message,
                                                    .properties = r.properties});
  }
  return out;
}

// A further tag needs its own line here and an OpenReportsOf specialization, because the primary
// template has no definition.
template struct BasicPolicyReport<PolicyReportTag>;
template struct BasicPolicyReport<ClusterPolicyReportTag>;

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  scheme.AddKnownType<ClusterPolicyReport>(gv, "ClusterPolicyReport");
  scheme.AddKnownType<ClusterPolicyReportList>(gv, "ClusterPolicyReportList");
  scheme.AddKnownType<PolicyReport>(gv, "PolicyReport");
  scheme.AddKnownType<PolicyReportList>(gv, "PolicyReportList");
  // Comes last, so the common kinds follow the four report kinds in the scheme's list.
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::policyreport::v1alpha2
