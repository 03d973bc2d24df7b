#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "pkg/engine/api/rule_response.h"
#include "platform/api/admissionregistration/types.h"

namespace velmora::pkg::engine::api {

// A cluster admission policy together with the bindings that select where and how it applies and
// the parameter objects those bindings refer to, so that it travels as one value. It keeps one
// definition for its whole life and only grows; callers sharing one serialise AddBinding and
// AddParam.
template <class Definition, class Binding>
class AdmissionPolicyData {
 public:
  explicit AdmissionPolicyData(std::shared_ptr<Definition> definition)
      : definition_(std::move(definition)) {}

  // Keeps a copy: later changes to the caller's binding do not show here.
  void AddBinding(const Binding& binding) { bindings_.push_back(binding); }
  // Keeps the reference: later changes to the parameter object show here.
  void AddParam(ResourceRef param) { params_.push_back(std::move(param)); }

  const std::shared_ptr<Definition>& GetDefinition() const { return definition_; }
  const std::vector<Binding>& GetBindings() const { return bindings_; }
  const std::vector<ResourceRef>& GetParams() const { return params_; }

 private:
  std::shared_ptr<Definition> definition_;
  std::vector<Binding> bindings_;
  std::vector<ResourceRef> params_;
};

// Over admissionregistration.k8s.io/v1.
using ValidatingAdmissionPolicyData =
    AdmissionPolicyData<platform::api::admissionregistration::ValidatingAdmissionPolicy,
                        platform::api::admissionregistration::ValidatingAdmissionPolicyBinding>;
// Over admissionregistration.k8s.io/v1beta1.
using MutatingAdmissionPolicyData =
    AdmissionPolicyData<platform::api::admissionregistration::MutatingAdmissionPolicy,
                        platform::api::admissionregistration::MutatingAdmissionPolicyBinding>;

}  // namespace velmora::pkg::engine::api
