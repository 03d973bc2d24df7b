/*
 * Wraps an Attestor record as a CEL value, so that expressions can hold, compare and convert it.
 * NewAttestorValue moves the record into a shared value, and the conversions then give out either
 * a copy of the record or the same shared value. A conversion that does not fit comes back as an
 * error result.
 */
#include "api/policies.velmora.io/v1alpha1/attestor_value.h"

#include <fmt/format.h>

namespace velmora::api::policies_velmora_io::v1alpha1 {

namespace cel = pkg::cel::value;

const cel::Type& AttestorType() {
  static const cel::Type type = cel::NewObjectType("imageverify.attestor");
  return type;
}

Result<std::any> AttestorValue::ConvertToNative(const cel::NativeType& type) const {
  if (type.Is(typeid(Attestor)) || type.HoldsAnyValue()) {
    return std::any(attestor_);
  }
  return Fail(Error::Format("type conversion error from 'Image' to '{}'", type.Name()));
}

cel::Ref AttestorValue::ConvertToType(const cel::Type& type) const {
  if (type == AttestorType()) {
    // Needs an object already owned by a shared_ptr, otherwise shared_from_this throws
    // std::bad_weak_ptr; NewAttestorValue gives that ownership.
    return shared_from_this();
  }
  return cel::NewError(fmt::format("type conversion error from '{}' to '{}'",
                                   AttestorType().TypeName(), type.TypeName()));
}

cel::Ref AttestorValue::Equal(const cel::Ref& other) const {
  // A null or foreign operand makes the cast yield null and falls through to the overload handling
  // below.
  if (const auto* attestor = dynamic_cast<const AttestorValue*>(other.get())) {
    return cel::NewBool(attestor_ == attestor->attestor_);
  }
  return cel::MaybeNoSuchOverload(other);
}

cel::Ref NewAttestorValue(Attestor attestor) {
  return std::make_shared<AttestorValue>(std::move(attestor));
}

}  // namespace velmora::api::policies_velmora_io::v1alpha1
