#pragma once

#include "api/policies.velmora.io/v1alpha1/validating.h"
#include "pkg/cel/value/value.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

// The object type of an attestor inside expressions.
const pkg::cel::value::Type& AttestorType();

// An attestor as an expression value: it converts to its own record (or to a host value of any
// type) and to its own object type, and equals another attestor with an equal record.
class AttestorValue final : public pkg::cel::value::Val,
                            public std::enable_shared_from_this<AttestorValue> {
 public:
  explicit AttestorValue(Attestor attestor) : attestor_(std::move(attestor)) {}

  Result<std::any> ConvertToNative(const pkg::cel::value::NativeType& type) const override;
  pkg::cel::value::Ref ConvertToType(const pkg::cel::value::Type& type) const override;
  pkg::cel::value::Ref Equal(const pkg::cel::value::Ref& other) const override;
  pkg::cel::value::Type GetType() const override { return AttestorType(); }
  std::any Value() const override { return attestor_; }

  const Attestor& attestor() const { return attestor_; }

 private:
  Attestor attestor_;
};

pkg::cel::value::Ref NewAttestorValue(Attestor attestor);

}  // namespace velmora::api::policies_velmora_io::v1alpha1
