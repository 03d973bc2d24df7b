#pragma once

#include <functional>
#include <utility>

#include "platform/base/context.h"

namespace velmora::platform::process {

// Blocks interrupt and terminate in the calling thread, so every thread started afterwards
// inherits the block and the signals are only ever taken by the relay below, which starts here.
// Until a context of NotifyContext listens, the relay ends the process on either signal as the
// signal's default action would. Call it first thing in main, before any thread exists.
void BlockTerminationSignals();

// A context derived from parent that ends (with the signal as its cause) on the first interrupt
// or terminate signal, and the stop function that ends it at once. After stop, a further
// interrupt or terminate ends the process as it would by default. Stop may be called any number
// of times, from any thread.
std::pair<Context, std::function<void()>> NotifyContext(const Context& parent);

}  // namespace velmora::platform::process
