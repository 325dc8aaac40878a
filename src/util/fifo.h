#pragma once
// Bounded ring buffers through which threads hand work to each other. Each queue has one lock,
// held for one operation only and never while taking another lock. Many producers, exactly one
// consumer per queue; the consumer can sleep until an element arrives (WaitNotEmpty), and a
// shared Wakeup lets one thread sleep on several queues and a socket at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"
#include "util/thread_annotations.h"

namespace ab {

// A sticky wake-up signal: Notify() makes the next (or the current) wait return at once.
class Wakeup {
 public:
  void Notify();
  // Waits until notified or the timeout passes; returns true when notified. Clears the signal.
  bool WaitFor(std::chrono::nanoseconds timeout);

 private:
  Mutex mutex_;
  std::condition_variable_any cv_;
  bool signaled_ AB_GUARDED_BY(mutex_) = false;
};

// Bytes a queue holds at most, over all its elements, unless set otherwise: a peer that fills
// every slot with a message of the largest size must not make us hold slots x 64 MiB.
inline constexpr size_t kDefaultQueueBytes = size_t{64} << 20;

// The slots and indices shared by both queues; not locked itself.
template <class T>
class FifoRing {
 public:
  // Keeps the oldest elements that fit, in order, starting again at slot 0; 0 (or less) empties.
  void Resize(int32_t n);
  bool Empty() const { return head_ == tail_ && !full_; }
  int32_t Size() const;
  // False when full, of capacity 0, or when the element would take the bytes held beyond the
  // byte limit.
  bool Push(T&& value);
  // Only on a non-empty ring. The element may be moved out before PopFront: its size was noted
  // when it came in.
  T& Front() { return items_[static_cast<size_t>(head_)]; }
  // Clears the head slot at once so no reference to handed-out data stays behind.
  void PopFront();
  // Elements already held stay when the limit is lowered; pushes fail until they are taken.
  void SetMaxBytes(size_t n) { max_bytes_ = n; }
  size_t MaxBytes() const { return max_bytes_; }
  size_t HeldBytes() const { return held_bytes_; }

 private:
  std::vector<T> items_;
  std::vector<size_t> sizes_;  // element sizes by slot
  int32_t head_ = 0;
  int32_t tail_ = 0;
  bool full_ = false;
  size_t held_bytes_ = 0;
  size_t max_bytes_ = kDefaultQueueBytes;
};

extern template class FifoRing<Bytes>;
extern template class FifoRing<std::string>;

// How the two kinds of element differ; everything else about the queues is shared.
template <class T>
struct FifoElement;

// Byte arrays: a zero-length element is accepted, and reads as "nothing there" (Peek and Pop
// give false for it).
template <>
struct FifoElement<Bytes> {
  using View = std::span<const uint8_t>;
  static bool Accepts(View) { return true; }
  static bool Counts(const Bytes& e) { return !e.empty(); }
  static Bytes Copy(View v) { return Bytes(v.begin(), v.end()); }
};

// Texts: an empty text is refused, so every element read counts.
template <>
struct FifoElement<std::string> {
  using View = std::string_view;
  static bool Accepts(View v) { return !v.empty(); }
  static bool Counts(const std::string&) { return true; }
  static std::string Copy(View v) { return std::string(v); }
};

// A bounded queue with one lock, held for one operation only.
template <class T>
class LockedFifo {
 public:
  using View = typename FifoElement<T>::View;

  LockedFifo() = default;
  LockedFifo(const LockedFifo&) = delete;
  LockedFifo& operator=(const LockedFifo&) = delete;

  // Sets the slot count; n = 0 also resets the indices. Meant for a queue no other thread uses;
  // elements already queued keep their order (those beyond a smaller n are dropped).
  void SetCapacity(int32_t n) AB_EXCLUDES(mutex_);
  int32_t Capacity() const { return capacity_; }
  // Bytes held over all elements at most (kDefaultQueueBytes unless set); a push that would
  // pass it fails as on a full queue.
  void SetMaxBytes(size_t n) AB_EXCLUDES(mutex_);

  // Appends a copy; false when full, of capacity 0, or for an element of a kind the queue
  // refuses (an empty text).
  bool Push(View value) AB_EXCLUDES(mutex_);
  // As Push, handing the element over without a copy; on refusal it is lost.
  bool Give(T&& value) AB_EXCLUDES(mutex_);
  bool NotEmpty() AB_EXCLUDES(mutex_);
  // Copies the oldest element out. Empty queue: false, out unchanged. A zero-length byte array
  // gives false too.
  bool Peek(T& out) AB_EXCLUDES(mutex_);
  // As Peek, and removes the element (also a zero-length one).
  bool Pop(T& out) AB_EXCLUDES(mutex_);
  // Removes the oldest element. Meant for right after a successful Peek; on an empty queue it
  // does nothing rather than corrupt the indices.
  void Drop() AB_EXCLUDES(mutex_);
  // Number of queued elements.
  int32_t Size() AB_EXCLUDES(mutex_);

  // Consumer only: waits until the queue holds an element or the timeout passes.
  bool WaitNotEmpty(std::chrono::nanoseconds timeout) AB_EXCLUDES(mutex_);
  // Every successful Push also notifies this (may be null). Set before producers start.
  void SetWakeup(Wakeup* wakeup) { wakeup_ = wakeup; }

 private:
  Mutex mutex_;
  std::condition_variable_any cv_;
  FifoRing<T> ring_ AB_GUARDED_BY(mutex_);
  int32_t capacity_ = 0;
  Wakeup* wakeup_ = nullptr;
};

extern template class LockedFifo<Bytes>;
extern template class LockedFifo<std::string>;

// Queue of byte arrays.
class OchFIFO : public LockedFifo<Bytes> {
 public:
  using LockedFifo<Bytes>::Push;
  // False for a negative length or a null pointer with a length.
  bool Push(const uint8_t* data, int32_t length) {
    if (length < 0 || (length > 0 && data == nullptr)) return false;
    return Push(View(data, static_cast<size_t>(length)));
  }
};

// Queue of texts (JSON commands, notices, log lines).
using OchFIFOJSON = LockedFifo<std::string>;

}  // namespace ab
