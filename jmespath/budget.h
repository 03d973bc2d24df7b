#pragma once

#include <cstddef>

// How an evaluation shows its result budget to the functions it calls (see CheckResultSize).
namespace velmora::jmespath {

// Lends an evaluation's budget counter to the function handlers that run on this thread while it
// lives, and gives the outer evaluation's back when it ends. Lent once for a whole evaluation,
// also for the expression references it evaluates: a thread-local access on every call would
// cost the short calls.
class BudgetLoan {
 public:
  explicit BudgetLoan(const size_t& used);
  ~BudgetLoan();
  BudgetLoan(const BudgetLoan&) = delete;
  BudgetLoan& operator=(const BudgetLoan&) = delete;

 private:
  const size_t* outer_;
};

}  // namespace velmora::jmespath
