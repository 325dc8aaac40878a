#pragma once
// Process-wide figures for the operators' /metrics page. Code anywhere bumps a field of
// GlobalMetrics() with one call; the admin side reads them when scraped. Counters only grow;
// gauges hold the last value set. Every member is thread-safe and never blocks for long.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ab {

class MetricCounter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class MetricGauge {
 public:
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Values by a tuple of label values (for example resource and status). Label values come from
// the program itself, yet the set is bounded: past kMaxSeries new tuples are folded into one
// series whose label values are all "other", so a scrape never grows without limit.
class MetricFamily {
 public:
  static constexpr size_t kMaxSeries = 256;
  using Labels = std::vector<std::string>;

  void Add(const Labels& labels, int64_t n = 1);
  void Set(const Labels& labels, int64_t v);
  std::vector<std::pair<Labels, int64_t>> Values() const;

 private:
  std::map<Labels, int64_t>::iterator Slot(const Labels& labels);
  mutable std::mutex mutex_;
  std::map<Labels, int64_t> values_;
};

struct Metrics {
  // The link. Registrations sent, accepted by the server and refused by it.
  MetricCounter RegistrationsSent;
  MetricCounter RegistrationsAccepted;
  MetricCounter RegistrationsRefused;
  // Disconnections reported to the owner, by code (codes above the array share the last slot).
  static constexpr size_t kDisconnectionCodes = 16;
  MetricCounter Disconnections[kDisconnectionCodes];
  MetricGauge LastDisconnectionCode;  // 0 until the first
  MetricCounter DatagramsSent;
  MetricCounter BytesSent;
  MetricCounter DatagramsReceived;  // from the server's addresses only
  MetricCounter BytesReceived;
  MetricCounter Resends;          // chunks sent again for want of an acknowledgement
  MetricGauge RtoMs;              // set by the protocol thread at least once a second
  MetricGauge WindowSize;
  // Tables: Unix time of the last completed load, by table name.
  MetricFamily TableLoadTime;
  // The consumers' side.
  MetricFamily ConsumerRequests;  // labels: resource, status
  MetricCounter EventsHanded;     // event entries answered to /GetEvents
  // Files.
  MetricCounter LogWriteFailures;

  void CountDisconnection(int code);
};

Metrics& GlobalMetrics();

}  // namespace ab
