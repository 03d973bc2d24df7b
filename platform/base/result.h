#pragma once

#include <expected>

#include "platform/base/error.h"

namespace velmora {

// An operation that yields a value or fails.
template <class T>
using Result = std::expected<T, Error>;

// `return Fail(err);` from a function returning Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace velmora
