#include "jmespath/budget.h"

#include "jmespath/interpreter.h"

namespace velmora::jmespath {
namespace {
// The budget counter of the evaluation that runs on this thread; nullptr outside of one.
// Handlers reach it through CheckResultSize, which spares their signature a parameter that all
// but a few would ignore.
thread_local const size_t* current_used = nullptr;
}  // namespace

BudgetLoan::BudgetLoan(const size_t& used) : outer_(current_used) { current_used = &used; }

BudgetLoan::~BudgetLoan() { current_used = outer_; }

size_t ResultBytesLeft() {
  const size_t used = current_used != nullptr ? *current_used : 0;
  return used >= kMaxResultBytes ? 0 : kMaxResultBytes - used;
}

Error CheckResultSize(size_t bytes) {
  return bytes > ResultBytesLeft() ? ResultSizeError() : Error();
}

}  // namespace velmora::jmespath
