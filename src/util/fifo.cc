/*
 * Implements Wakeup's sticky signal and instantiates both queue templates once here, matching the
 * header's extern declarations.
 */
#include "util/fifo.h"

#include "util/fifo_impl.h"

namespace ab {

void Wakeup::Notify() {
  {
    MutexLock lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

bool Wakeup::WaitFor(std::chrono::nanoseconds timeout) {
  const auto deadline = fifo_detail::DeadlineAfter(timeout);
  MutexLock lock(mutex_);
  while (!signaled_) {
    if (cv_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
  }
  // A Notify that lands just as the wait times out is still reported.
  const bool was = signaled_;
  signaled_ = false;
  return was;
}

template class FifoRing<Bytes>;
template class FifoRing<std::string>;

template class LockedFifo<Bytes>;
template class LockedFifo<std::string>;

}  // namespace ab
