#pragma once

#include <string>
#include <vector>

#include "platform/base/channel.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace velmora::cmd::velmora_init {

// One unit of work of the pipeline: the name of a report kind.
struct request {
  std::string kind;
};

// A signal-only queue: nothing is ever sent; closing it tells every stage to stop.
using DoneQueue = Chan<int>;

// The generator: hands the requests out in order on the returned queue, which it closes on every
// way out.
Chan<request> gen(DoneQueue done, const Context& stop, std::vector<request> requests);

// A worker: takes requests until its input is closed and reports each one done with an empty
// error on the returned queue, which it closes on every way out.
Chan<Error> process(DoneQueue done, const Context& stop, Chan<request> input);

// Forwards the errors of every input to the returned queue, which is closed once every
// forwarder has stopped.
Chan<Error> merge(DoneQueue done, const Context& stop, std::vector<Chan<Error>> inputs);

// Waits for every task the stages have started. Once the merged output is closed they have all
// ended or are ending, so this returns at once.
void joinStages();

}  // namespace velmora::cmd::velmora_init
