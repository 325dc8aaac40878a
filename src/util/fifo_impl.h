#pragma once
// Member definitions of the queue templates, for the files that instantiate them with an element
// type of their own (see the end of fifo.cc).

#include <algorithm>
#include <utility>

#include "util/fifo.h"

namespace ab {
namespace fifo_detail {

// A deadline that cannot overflow the clock for very long timeouts.
inline std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  if (timeout >= room) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace fifo_detail

template <class T>
void FifoRing<T>::Resize(int32_t n) {
  if (n <= 0) {
    std::vector<T>().swap(items_);
    std::vector<size_t>().swap(sizes_);
    head_ = tail_ = 0;
    full_ = false;
    held_bytes_ = 0;
    return;
  }
  // Relaying the elements from slot 0 keeps their order whatever the old indices were.
  std::vector<T> fresh(static_cast<size_t>(n));
  std::vector<size_t> fresh_sizes(static_cast<size_t>(n));
  size_t kept_bytes = 0;
  int32_t k = 0;
  while (!Empty() && k < n) {
    fresh_sizes[static_cast<size_t>(k)] = sizes_[static_cast<size_t>(head_)];
    kept_bytes += fresh_sizes[static_cast<size_t>(k)];
    fresh[static_cast<size_t>(k++)] = std::move(Front());
    PopFront();
  }
  items_ = std::move(fresh);
  sizes_ = std::move(fresh_sizes);
  held_bytes_ = kept_bytes;
  head_ = 0;
  tail_ = k % n;
  full_ = k == n;
}

template <class T>
int32_t FifoRing<T>::Size() const {
  const auto cap = static_cast<int32_t>(items_.size());
  if (full_) return cap;
  if (cap == 0) return 0;
  return (tail_ - head_ + cap) % cap;
}

template <class T>
bool FifoRing<T>::Push(T&& value) {
  if (items_.empty() || full_) return false;
  const size_t size = value.size();
  if (size > max_bytes_ - std::min(held_bytes_, max_bytes_)) return false;
  held_bytes_ += size;
  sizes_[static_cast<size_t>(tail_)] = size;
  items_[static_cast<size_t>(tail_)] = std::move(value);
  if (++tail_ == static_cast<int32_t>(items_.size())) tail_ = 0;
  full_ = tail_ == head_;
  return true;
}

template <class T>
void FifoRing<T>::PopFront() {
  // swap, not assignment: an assigned empty string may keep its old buffer.
  T().swap(items_[static_cast<size_t>(head_)]);
  held_bytes_ -= sizes_[static_cast<size_t>(head_)];
  sizes_[static_cast<size_t>(head_)] = 0;
  if (++head_ == static_cast<int32_t>(items_.size())) head_ = 0;
  full_ = false;
}

// ---- LockedFifo

template <class T>
void LockedFifo<T>::SetMaxBytes(size_t n) {
  MutexLock lock(mutex_);
  ring_.SetMaxBytes(n);
}

template <class T>
void LockedFifo<T>::SetCapacity(int32_t n) {
  n = std::max<int32_t>(n, 0);
  MutexLock lock(mutex_);
  ring_.Resize(n);
  capacity_ = n;
}

template <class T>
bool LockedFifo<T>::Push(View value) {
  if (!FifoElement<T>::Accepts(value)) return false;
  // The copy is made before locking so producers hold the lock only to link it in.
  return Give(FifoElement<T>::Copy(value));
}

template <class T>
bool LockedFifo<T>::Give(T&& value) {
  if (!FifoElement<T>::Accepts(value)) return false;
  {
    MutexLock lock(mutex_);
    if (!ring_.Push(std::move(value))) return false;
  }
  cv_.notify_one();
  if (wakeup_ != nullptr) wakeup_->Notify();
  return true;
}

template <class T>
bool LockedFifo<T>::NotEmpty() {
  MutexLock lock(mutex_);
  return !ring_.Empty();
}

template <class T>
bool LockedFifo<T>::Peek(T& out) {
  MutexLock lock(mutex_);
  if (ring_.Empty()) return false;
  out = ring_.Front();
  return FifoElement<T>::Counts(out);
}

template <class T>
bool LockedFifo<T>::Pop(T& out) {
  MutexLock lock(mutex_);
  if (ring_.Empty()) return false;
  out = std::move(ring_.Front());
  ring_.PopFront();
  return FifoElement<T>::Counts(out);
}

template <class T>
void LockedFifo<T>::Drop() {
  MutexLock lock(mutex_);
  // Removing from an empty ring would turn it "full" of cleared slots.
  if (!ring_.Empty()) ring_.PopFront();
}

template <class T>
int32_t LockedFifo<T>::Size() {
  MutexLock lock(mutex_);
  return ring_.Size();
}

template <class T>
bool LockedFifo<T>::WaitNotEmpty(std::chrono::nanoseconds timeout) {
  const auto deadline = fifo_detail::DeadlineAfter(timeout);
  MutexLock lock(mutex_);
  while (ring_.Empty()) {
    if (cv_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
  }
  return !ring_.Empty();
}

}  // namespace ab
