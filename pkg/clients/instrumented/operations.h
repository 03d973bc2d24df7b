#pragma once

#include <span>
#include <string_view>

#include "pkg/clients/instrumented/operations.def"

namespace velmora::pkg::clients::instrumented {

#define VELMORA_OPERATION_ENUM(method, name, context, error) k##method,
enum class Method { VELMORA_CLIENT_OPERATIONS(VELMORA_OPERATION_ENUM) };
#undef VELMORA_OPERATION_ENUM

struct Operation {
  Method method;
  std::string_view method_name;  // "UpdateStatus": the logging layer's messages, span names
  std::string_view name;         // "update_status": the counted client query
  bool context;                  // whether the call takes a context (and so can be traced)
  bool error;                    // whether its result holds an error
};

std::span<const Operation> Operations();
const Operation& OperationOf(Method method);

}  // namespace velmora::pkg::clients::instrumented
