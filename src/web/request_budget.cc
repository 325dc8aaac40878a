/*
 * Acquire reserves bytes without a lock through a compare-and-swap loop. A lease adds up what it
 * took and gives it all back when destroyed.
 */
#include "web/request_budget.h"

namespace ab {

bool RequestBudget::Acquire(size_t n) {
  size_t used = in_use_.load();
  do {
    // Written as used > limit_ - n so the sum never overflows. A failed compare_exchange_weak
    // reloads used and the test runs again.
    if (n > limit_ || used > limit_ - n) return false;
  } while (!in_use_.compare_exchange_weak(used, used + n));
  return true;
}

void RequestBudget::Release(size_t n) { in_use_.fetch_sub(n); }

BudgetLease::~BudgetLease() {
  if (budget_ != nullptr && held_ > 0) budget_->Release(held_);
}

bool BudgetLease::Grow(size_t n) {
  if (budget_ != nullptr && !budget_->Acquire(n)) return false;
  held_ += n;
  return true;
}

}  // namespace ab
