/*
 * Tests the metric counters: a labeled family caps its distinct series and folds new ones past the
 * cap into one "other" series, disconnection codes fill a bounded set of slots while the last code
 * is kept as given, and counters stay exact under concurrent adds.
 */
#include "util/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ab {
namespace {

TEST(MetricFamilyTest, NewLabelsPastTheBoundFoldIntoOther) {
  MetricFamily f;
  // The first kMaxSeries labels get a series each; the 10 beyond fold into {"other","other"},
  // giving kMaxSeries + 1 values.
  for (size_t i = 0; i < MetricFamily::kMaxSeries + 10; ++i) f.Add({"r" + std::to_string(i), "200"});
  f.Add({"r0", "200"}, 5);  // an existing series still counts on
  const auto values = f.Values();
  ASSERT_EQ(values.size(), MetricFamily::kMaxSeries + 1);
  int64_t other = -1, r0 = -1;
  for (const auto& [labels, v] : values) {
    if (labels == MetricFamily::Labels{"other", "other"}) other = v;
    if (labels == MetricFamily::Labels{"r0", "200"}) r0 = v;
  }
  EXPECT_EQ(other, 10);
  // One add from the loop plus 5.
  EXPECT_EQ(r0, 6);
}

TEST(MetricsTest, DisconnectionsBySlotAndLastCode) {
  Metrics m;
  // Codes from 15 up share slot 15: code 99 counts there, yet the last code reads 99.
  const std::pair<int, size_t> cases[] = {{1, 1}, {7, 7}, {12, 12}, {15, 15}, {99, 15}};
  for (const auto& [code, slot] : cases) {
    const uint64_t before = m.Disconnections[slot].Value();
    m.CountDisconnection(code);
    EXPECT_EQ(m.Disconnections[slot].Value(), before + 1) << code;
    EXPECT_EQ(m.LastDisconnectionCode.Value(), code);
  }
  m.CountDisconnection(-1);  // nothing to count
  EXPECT_EQ(m.LastDisconnectionCode.Value(), 99);
}

TEST(MetricsTest, CountersAddFromManyThreads) {
  Metrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        m.DatagramsSent.Add();
        m.ConsumerRequests.Add({"spi", "200"});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.DatagramsSent.Value(), 40000u);
  // All adds use one label set, so index 0 is the only series and holds 4 × 10000.
  EXPECT_EQ(m.ConsumerRequests.Values().at(0).second, 40000);
}

}  // namespace
}  // namespace ab
