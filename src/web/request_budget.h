#pragma once
// One budget for the request bytes that all HTTP connections together keep in memory. A
// connection takes bytes from it before it grows a buffer and gives them back when its request
// ends, so the sum stays under the limit whatever the clients send.
//
// Thread-safe: connections take bytes on the I/O thread and a request may end on a handler
// thread.

#include <atomic>
#include <cstddef>

namespace ab {

class RequestBudget {
 public:
  explicit RequestBudget(size_t limit) : limit_(limit) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Takes n bytes; false, taking nothing, when the sum would pass the limit.
  bool Acquire(size_t n);
  void Release(size_t n);
  size_t InUse() const { return in_use_.load(); }
  size_t Limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> in_use_{0};
};

// The bytes one request holds; given back when the lease ends. A lease without a budget
// grants everything (tools and tests that need no shared bound).
class BudgetLease {
 public:
  explicit BudgetLease(RequestBudget* budget) : budget_(budget) {}
  ~BudgetLease();
  BudgetLease(const BudgetLease&) = delete;
  BudgetLease& operator=(const BudgetLease&) = delete;

  // Takes n more bytes; false, taking nothing, when the budget has not got them.
  bool Grow(size_t n);
  size_t Held() const { return held_; }

 private:
  RequestBudget* budget_;
  size_t held_ = 0;
};

}  // namespace ab
