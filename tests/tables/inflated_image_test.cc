// Inflating a whole table file: the bytes come out as zlib put them in, and anything but a sound
// stream within the limit gives no image.

#include "tables/inflated_image.h"

#include <gtest/gtest.h>

#include "tables/table_file_writer.h"

namespace ab::test {
namespace {

// Each run gives the same bytes: a linear congruential sequence reduced to the 16 values 0 to 15,
// so zlib compresses them well but not to nothing.
Bytes Pattern(size_t n) {
  Bytes b(n);
  uint32_t seed = 7;
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<uint8_t>((seed >> 24) % 16);  // compressible, not trivial
  }
  return b;
}

void FlipLastByte(Bytes& b) {
  // The guard keeps an empty buffer from touching back().
  if (!b.empty()) b.back() ^= 0x01;
}

TEST(InflatedImageTest, StreamsComeOutAsTheyWentInOrNotAtAll) {
  // 3 << 20 is 3,145,728 bytes, enough for a stream of many deflate blocks.
  const Bytes raw = Pattern(3 << 20);
  const Bytes packed = Compress(raw);
  // The stream must be long enough that cutting 10 bytes or damaging the middle byte stays inside
  // it.
  ASSERT_GT(packed.size(), 100u);
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3});
  // Dropping the last 10 bytes removes the 4-byte Adler-32 and part of the compressed data.
  Bytes cut(packed.begin(), packed.end() - 10);
  Bytes bad_sum = packed;
  FlipLastByte(bad_sum);  // the Adler-32
  Bytes bad_data = packed;
  bad_data[packed.size() / 2] ^= 0xff;
  struct Case {
    const char* name;
    const Bytes& in;
    uint64_t limit;
    InflatedImage::Status status;
  };
  // The limit is inclusive: an output of exactly 3,145,728 bytes passes at that limit, and fails
  // at 3,145,727. Bytes after a complete stream are ignored.
  const Case cases[] = {
      {"sound", packed, uint64_t{1} << 30, InflatedImage::Status::kOk},
      {"exactly at the limit", packed, raw.size(), InflatedImage::Status::kOk},
      {"bytes after the stream", trailing, uint64_t{1} << 30, InflatedImage::Status::kOk},
      {"one byte over the limit", packed, raw.size() - 1, InflatedImage::Status::kBadData},
      {"cut short", cut, uint64_t{1} << 30, InflatedImage::Status::kBadData},
      {"checksum wrong", bad_sum, uint64_t{1} << 30, InflatedImage::Status::kBadData},
      {"damaged in the middle", bad_data, uint64_t{1} << 30, InflatedImage::Status::kBadData},
      {"empty", Bytes(), uint64_t{1} << 30, InflatedImage::Status::kBadData},
  };
  for (const Case& c : cases) {
    InflatedImage image;
    EXPECT_EQ(image.Inflate(c.in, c.limit), c.status) << c.name;
    if (c.status == InflatedImage::Status::kOk) {
      ASSERT_EQ(image.Bytes().size(), raw.size()) << c.name;
      EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.Bytes().begin())) << c.name;
    } else {
      // A failed inflate leaves no partial output behind.
      EXPECT_TRUE(image.Bytes().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace ab::test
