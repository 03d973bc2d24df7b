#pragma once

#include <any>
#include <memory>
#include <string>

#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "api/velmora/v1/policy.h"
#include "api/velmora/v2/cleanup_policy.h"
#include "api/velmora/v2/policy_exception.h"
#include "pkg/engine/api/admission_policy_data.h"
#include "platform/apimachinery/object.h"

namespace velmora::pkg::engine::api {

namespace pv1alpha1 = ::velmora::api::policies_velmora_io::v1alpha1;
namespace pv1beta1 = ::velmora::api::policies_velmora_io::v1beta1;
namespace vv1 = ::velmora::api::velmora::v1;
namespace vv2 = ::velmora::api::velmora::v2;

// One policy of any family behind one interface. Each As... accessor yields the held policy in
// its family's type, and null when the holder holds a policy of another family. The metadata
// accessors read and write the held policy's metadata.
class GenericPolicy : public platform::apimachinery::ObjectMetaAccessor {
 public:
  virtual const vv2::CleanupPolicyInterface* AsCleanupPolicy() const = 0;
  virtual const pv1alpha1::DeletingPolicyLike* AsDeletingPolicy() const = 0;
  virtual const pv1beta1::GeneratingPolicy* AsGeneratingPolicy() const = 0;
  virtual const pv1alpha1::GeneratingPolicyLike* AsGeneratingPolicyLike() const = 0;
  virtual const pv1beta1::ImageValidatingPolicy* AsImageValidatingPolicy() const = 0;
  virtual const pv1alpha1::ImageValidatingPolicyLike* AsImageValidatingPolicyLike() const = 0;
  virtual const vv1::PolicyInterface* AsVelmoraPolicy() const = 0;
  virtual const MutatingAdmissionPolicyData* AsMutatingAdmissionPolicy() const = 0;
  virtual const pv1beta1::MutatingPolicy* AsMutatingPolicy() const = 0;
  virtual const pv1alpha1::MutatingPolicyLike* AsMutatingPolicyLike() const = 0;
  virtual const pv1beta1::NamespacedGeneratingPolicy* AsNamespacedGeneratingPolicy() const = 0;
  virtual const pv1beta1::NamespacedImageValidatingPolicy* AsNamespacedImageValidatingPolicy()
      const = 0;
  virtual const pv1beta1::NamespacedMutatingPolicy* AsNamespacedMutatingPolicy() const = 0;
  virtual const pv1beta1::NamespacedValidatingPolicy* AsNamespacedValidatingPolicy() const = 0;
  // A const pointer to the held object in its own type (the admission policies: their data).
  virtual std::any AsObject() const = 0;
  virtual const ValidatingAdmissionPolicyData* AsValidatingAdmissionPolicy() const = 0;
  virtual const pv1beta1::ValidatingPolicy* AsValidatingPolicy() const = 0;
  virtual const pv1alpha1::ValidatingPolicyLike* AsValidatingPolicyLike() const = 0;
  // The held kind's group/version and kind, and whether it lives in a namespace.
  virtual std::string GetAPIVersion() const = 0;
  virtual std::string GetKind() const = 0;
  virtual bool IsNamespaced() const = 0;
};

// One policy exception of either exception kind behind one interface.
class GenericException : public platform::apimachinery::ObjectMetaAccessor {
 public:
  virtual const pv1beta1::PolicyException* AsCELException() const = 0;
  virtual const vv2::PolicyException* AsException() const = 0;
  virtual std::string GetAPIVersion() const = 0;
  virtual std::string GetKind() const = 0;
};

// Holders of the policy families; a null policy gives a null holder.
#define VELMORA_GENERIC_POLICY_KINDS(X)        \
  X(vv1::ClusterPolicy)                        \
  X(vv1::Policy)                               \
  X(vv2::CleanupPolicy)                        \
  X(vv2::ClusterCleanupPolicy)                 \
  X(pv1beta1::DeletingPolicy)                  \
  X(pv1beta1::NamespacedDeletingPolicy)        \
  X(pv1beta1::GeneratingPolicy)                \
  X(pv1beta1::NamespacedGeneratingPolicy)      \
  X(pv1beta1::ImageValidatingPolicy)           \
  X(pv1beta1::NamespacedImageValidatingPolicy) \
  X(pv1beta1::MutatingPolicy)                  \
  X(pv1beta1::NamespacedMutatingPolicy)        \
  X(pv1beta1::ValidatingPolicy)                \
  X(pv1beta1::NamespacedValidatingPolicy)      \
  X(ValidatingAdmissionPolicyData)             \
  X(MutatingAdmissionPolicyData)

#define VELMORA_DECLARE_NEW_GENERIC_POLICY(T) \
  std::shared_ptr<GenericPolicy> NewGenericPolicy(std::shared_ptr<T> policy);
VELMORA_GENERIC_POLICY_KINDS(VELMORA_DECLARE_NEW_GENERIC_POLICY)
#undef VELMORA_DECLARE_NEW_GENERIC_POLICY

// Holders of the two exception kinds; a null exception gives a null holder.
std::shared_ptr<GenericException> NewGenericException(std::shared_ptr<vv2::PolicyException> e);
std::shared_ptr<GenericException> NewGenericException(std::shared_ptr<pv1beta1::PolicyException> e);

}  // namespace velmora::pkg::engine::api
