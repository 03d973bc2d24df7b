// The JSON forms of the records the kinds hold, compiled once for both versions.

#include "api/policies.velmora.io/v1alpha1/fields.h"

namespace velmora::platform::jsonform {
// Instantiates the JSON conversions for the spec and status of the five policy families and for
// the exception spec. The field lists from fields.h must be visible before these lines. Nested
// records such as PolicyRef have no line here, as they are reached through the record that holds
// them. PolicyExceptionSpec shows the pairing: declared in exception.h, defined here.
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::ValidatingPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::ValidatingPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::ImageValidatingPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::ImageValidatingPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::MutatingPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::MutatingPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::GeneratingPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::GeneratingPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::DeletingPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::DeletingPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::policies_velmora_io::v1alpha1::PolicyExceptionSpec)
}  // namespace velmora::platform::jsonform
