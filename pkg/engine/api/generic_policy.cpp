/*
 * Puts one policy of any listed kind, or one of two exception kinds, behind a common interface
 * without copying it. A NewGenericPolicy or NewGenericException call rejects input that cannot be
 * held, then moves the shared pointer into a holder template instantiated for the concrete type.
 * The holder answers family questions through AsBase and AsExactly, which are settled at compile
 * time, and takes version, kind and scope mostly from Identity. Holder and caller share the same
 * object, so a metadata change made through either is seen by both.
 */
#include "pkg/engine/api/generic_policy.h"

#include <string_view>
#include <type_traits>

namespace velmora::pkg::engine::api {
namespace {

using platform::apimachinery::ObjectMeta;

// Matches a whole family: a T derived from Want, or Want itself, yields a pointer to the held
// object. The choice is made per instantiation, so no runtime cast is involved, and the branch not
// taken never has to compile. The pointer is borrowed and lives no longer than the held object.
template <class Want, class T>
const Want* AsBase(const T& held) {
  if constexpr (std::is_base_of_v<Want, T>) {
    return &held;
  } else {
    return nullptr;
  }
}

// Matches one concrete type only. A type derived from Want still gives null here, which keeps the
// cluster-wide and Namespaced variants of a family apart.
template <class Want, class T>
const Want* AsExactly(const T& held) {
  if constexpr (std::is_same_v<Want, T>) {
    return &held;
  } else {
    return nullptr;
  }
}

template <class T>
concept AdmissionData = std::is_same_v<T, ValidatingAdmissionPolicyData> ||
    std::is_same_v<T, MutatingAdmissionPolicyData>;

// Detects a kind by the three static constants it carries, so a new kind that declares them needs
// no entry here.
template <class T>
concept ExpressionKind = requires {
  T::kGroup;
  T::kVersion;
  T::kKind;
};

// What a holder needs to know of the held type beyond the family interfaces.
template <class T>
struct Identity {
  static ObjectMeta& Meta(T& held) { return held.metadata; }
  static std::string APIVersion() {
    // The branches go from special to general: the v1 and v2 families are picked out by type, and
    // whatever is left must carry kGroup and kVersion or the instantiation fails to compile. A
    // MutatingPolicy reaches the last branch and gives "policies.velmora.io/v1beta1".
    if constexpr (std::is_base_of_v<vv1::PolicyInterface, T>) {
      return std::string(vv1::kGroupName) + "/" + std::string(vv1::kVersion);
    } else if constexpr (std::is_base_of_v<vv2::CleanupPolicyInterface, T> ||
                         std::is_same_v<T, vv2::PolicyException>) {
      return "velmora.io/v2";
    } else {
      return std::string(T::kGroup) + "/" + std::string(T::kVersion);
    }
  }
  static std::string Kind(const T& held) { return held.GetKind(); }
  static bool Namespaced(const T& held) {
    if constexpr (ExpressionKind<T>) {
      // Scope is read off the kind's name: "NamespacedMutatingPolicy" gives true, "MutatingPolicy"
      // false. A namespaced policy kind without that prefix would be reported as cluster-wide.
      return T::kKind.starts_with("Namespaced") || std::is_same_v<T, pv1beta1::PolicyException>;
    } else if constexpr (std::is_same_v<T, vv2::PolicyException>) {
      return true;
    } else {
      return held.IsNamespaced();
    }
  }
};

// Chosen over the primary template for the two admission data types, whose metadata sits in the
// wrapped definition and whose version and kind are fixed here.
template <AdmissionData T>
struct Identity<T> {
  static constexpr bool kValidating = std::is_same_v<T, ValidatingAdmissionPolicyData>;
  // Dereferences the definition unchecked; Holdable refuses data without one before a holder is
  // built.
  static ObjectMeta& Meta(T& held) { return held.GetDefinition()->metadata; }
  static std::string APIVersion() {
    return kValidating ? "admissionregistration.k8s.io/v1" : "admissionregistration.k8s.io/v1beta1";
  }
  static std::string Kind(const T&) {
    return kValidating ? "ValidatingAdmissionPolicy" : "MutatingAdmissionPolicy";
  }
  static bool Namespaced(const T&) { return false; }
};

template <class T>
class PolicyHolder final : public GenericPolicy {
 public:
  explicit PolicyHolder(std::shared_ptr<T> held) : held_(std::move(held)) {}

  ObjectMeta& GetObjectMeta() override { return Identity<T>::Meta(*held_); }
  // Constness of the holder does not reach through the shared_ptr, so *held_ is still a mutable T&
  // and the same Meta serves both overloads.
  const ObjectMeta& GetObjectMeta() const override { return Identity<T>::Meta(*held_); }

  const vv2::CleanupPolicyInterface* AsCleanupPolicy() const override {
    return AsBase<vv2::CleanupPolicyInterface>(*held_);
  }
  const pv1alpha1::DeletingPolicyLike* AsDeletingPolicy() const override {
    return AsBase<pv1alpha1::DeletingPolicyLike>(*held_);
  }
  const pv1beta1::GeneratingPolicy* AsGeneratingPolicy() const override {
    return AsExactly<pv1beta1::GeneratingPolicy>(*held_);
  }
  const pv1alpha1::GeneratingPolicyLike* AsGeneratingPolicyLike() const override {
    return AsBase<pv1alpha1::GeneratingPolicyLike>(*held_);
  }
  const pv1beta1::ImageValidatingPolicy* AsImageValidatingPolicy() const override {
    return AsExactly<pv1beta1::ImageValidatingPolicy>(*held_);
  }
  const pv1alpha1::ImageValidatingPolicyLike* AsImageValidatingPolicyLike() const override {
    return AsBase<pv1alpha1::ImageValidatingPolicyLike>(*held_);
  }
  const vv1::PolicyInterface* AsVelmoraPolicy() const override {
    return AsBase<vv1::PolicyInterface>(*held_);
  }
  const MutatingAdmissionPolicyData* AsMutatingAdmissionPolicy() const override {
    return AsExactly<MutatingAdmissionPolicyData>(*held_);
  }
  const pv1beta1::MutatingPolicy* AsMutatingPolicy() const override {
    return AsExactly<pv1beta1::MutatingPolicy>(*held_);
  }
  const pv1alpha1::MutatingPolicyLike* AsMutatingPolicyLike() const override {
    return AsBase<pv1alpha1::MutatingPolicyLike>(*held_);
  }
  const pv1beta1::NamespacedGeneratingPolicy* AsNamespacedGeneratingPolicy() const override {
    return AsExactly<pv1beta1::NamespacedGeneratingPolicy>(*held_);
  }
  const pv1beta1::NamespacedImageValidatingPolicy* AsNamespacedImageValidatingPolicy()
      const override {
    return AsExactly<pv1beta1::NamespacedImageValidatingPolicy>(*held_);
  }
  const pv1beta1::NamespacedMutatingPolicy* AsNamespacedMutatingPolicy() const override {
    return AsExactly<pv1beta1::NamespacedMutatingPolicy>(*held_);
  }
  const pv1beta1::NamespacedValidatingPolicy* AsNamespacedValidatingPolicy() const override {
    return AsExactly<pv1beta1::NamespacedValidatingPolicy>(*held_);
  }
  // The any stores exactly a const T*, so an any_cast must name that type; asking for a non-const
  // pointer or a base class pointer fails. The any does not keep the object alive.
  std::any AsObject() const override { return static_cast<const T*>(held_.get()); }
  const ValidatingAdmissionPolicyData* AsValidatingAdmissionPolicy() const override {
    return AsExactly<ValidatingAdmissionPolicyData>(*held_);
  }
  const pv1beta1::ValidatingPolicy* AsValidatingPolicy() const override {
    return AsExactly<pv1beta1::ValidatingPolicy>(*held_);
  }
  const pv1alpha1::ValidatingPolicyLike* AsValidatingPolicyLike() const override {
    return AsBase<pv1alpha1::ValidatingPolicyLike>(*held_);
  }
  std::string GetAPIVersion() const override { return Identity<T>::APIVersion(); }
  std::string GetKind() const override { return Identity<T>::Kind(*held_); }
  bool IsNamespaced() const override { return Identity<T>::Namespaced(*held_); }

 private:
  std::shared_ptr<T> held_;  // never null
};

// Counterpart of PolicyHolder for exceptions. Both kinds keep metadata as a direct member, so no
// detour through Identity is needed for it.
template <class T>
class ExceptionHolder final : public GenericException {
 public:
  explicit ExceptionHolder(std::shared_ptr<T> held) : held_(std::move(held)) {}

  ObjectMeta& GetObjectMeta() override { return held_->metadata; }
  const ObjectMeta& GetObjectMeta() const override { return held_->metadata; }
  const pv1beta1::PolicyException* AsCELException() const override {
    return AsExactly<pv1beta1::PolicyException>(*held_);
  }
  const vv2::PolicyException* AsException() const override {
    return AsExactly<vv2::PolicyException>(*held_);
  }
  std::string GetAPIVersion() const override { return Identity<T>::APIVersion(); }
  std::string GetKind() const override { return held_->GetKind(); }

 private:
  std::shared_ptr<T> held_;  // never null
};

// Admission data without a definition has no metadata to offer.
template <class T>
bool Holdable(const std::shared_ptr<T>& policy) {
  // Admission data needs two checks, in this order: the pointer itself, then the definition behind
  // it. For other types a non-null pointer is enough.
  if constexpr (AdmissionData<T>) {
    return policy && policy->GetDefinition();
  } else {
    return policy != nullptr;
  }
}

}  // namespace

// Defines one overload per kind. Holdable takes the pointer by reference, so it is still intact
// for the move into the holder afterwards.
#define VELMORA_DEFINE_NEW_GENERIC_POLICY(T)                                   \
  std::shared_ptr<GenericPolicy> NewGenericPolicy(std::shared_ptr<T> policy) { \
    if (!Holdable(policy)) {                                                   \
      return nullptr;                                                          \
    }                                                                          \
    return std::make_shared<PolicyHolder<T>>(std::move(policy));               \
  }
// Expands the same list that declares the overloads in the header, so a kind added there gets its
// declaration and definition together.
VELMORA_GENERIC_POLICY_KINDS(VELMORA_DEFINE_NEW_GENERIC_POLICY)
#undef VELMORA_DEFINE_NEW_GENERIC_POLICY

std::shared_ptr<GenericException> NewGenericException(std::shared_ptr<vv2::PolicyException> e) {
  if (!e) {
    return nullptr;
  }
  return std::make_shared<ExceptionHolder<vv2::PolicyException>>(std::move(e));
}

std::shared_ptr<GenericException> NewGenericException(
    std::shared_ptr<pv1beta1::PolicyException> e) {
  if (!e) {
    return nullptr;
  }
  return std::make_shared<ExceptionHolder<pv1beta1::PolicyException>>(std::move(e));
}

}  // namespace velmora::pkg::engine::api
