/*
 * Builds the operation table at compile time from the same macro list that generates the Method
 * enum, so a row's index equals its enum value and OperationOf indexes directly, without a bounds
 * check.
 */
#include "pkg/clients/instrumented/operations.h"

#include <array>

namespace velmora::pkg::clients::instrumented {
namespace {

#define VELMORA_OPERATION_ROW(method, name, context, error) \
  Operation{Method::k##method, #method, name, context, error},
constexpr std::array kOperations{VELMORA_CLIENT_OPERATIONS(VELMORA_OPERATION_ROW)};
#undef VELMORA_OPERATION_ROW

}  // namespace

std::span<const Operation> Operations() { return kOperations; }

const Operation& OperationOf(Method method) { return kOperations[static_cast<size_t>(method)]; }

}  // namespace velmora::pkg::clients::instrumented
