/*
 * Keeps labelled series under one mutex through Slot, files disconnection codes into fixed slots,
 * and serves one process-wide Metrics built on first use.
 */
#include "util/metrics.h"

namespace ab {

std::map<MetricFamily::Labels, int64_t>::iterator MetricFamily::Slot(const Labels& labels) {
  auto it = values_.find(labels);
  if (it != values_.end()) return it;
  if (values_.size() < kMaxSeries) return values_.emplace(labels, 0).first;
  // Once 256 series exist, any new tuple goes to the all-"other" tuple of its own length, which is
  // created on its first use.
  return values_.emplace(Labels(labels.size(), "other"), 0).first;
}

void MetricFamily::Add(const Labels& labels, int64_t n) {
  std::lock_guard guard(mutex_);
  Slot(labels)->second += n;
}

void MetricFamily::Set(const Labels& labels, int64_t v) {
  std::lock_guard guard(mutex_);
  Slot(labels)->second = v;
}

std::vector<std::pair<MetricFamily::Labels, int64_t>> MetricFamily::Values() const {
  std::lock_guard guard(mutex_);
  return {values_.begin(), values_.end()};
}

void Metrics::CountDisconnection(int code) {
  if (code < 0) return;
  // Codes 15 and up share slot 15: code 40 adds to Disconnections[15], while the gauge still keeps
  // 40.
  const size_t slot = static_cast<size_t>(code) < kDisconnectionCodes
                          ? static_cast<size_t>(code)
                          : kDisconnectionCodes - 1;
  Disconnections[slot].Add();
  LastDisconnectionCode.Set(code);
}

Metrics& GlobalMetrics() {
  static Metrics metrics;
  return metrics;
}

}  // namespace ab
