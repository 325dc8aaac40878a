/*
 * Inflates a zlib stream into a private anonymous mapping sized to the most the stream could
 * expand to, capped by the caller's limit. Inflate from a FILE reads the packed bytes into a
 * buffer and hands them to the span overload. That overload maps the output and decompresses it,
 * with libdeflate or with zlib in 1 GiB pieces. On bad data it unmaps, so Bytes() is empty. Each
 * Map unmaps the previous image first, and the destructor unmaps the last one.
 */
#include "tables/inflated_image.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#ifdef AB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace ab {

namespace {

// The largest zlib expansion ratio is about 1032:1.
constexpr uint64_t kZlibMaxRatio = 1032;

#ifndef AB_HAVE_LIBDEFLATE
// zlib into the whole output at once; false on bad data or output beyond `out`.
bool ZlibInflate(std::span<const uint8_t> in, std::span<uint8_t> out, size_t& produced) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.next_out = out.data();
  int rc = Z_OK;
  size_t in_left = in.size(), out_left = out.size();
  // avail_in/avail_out are 32-bit: feed both in pieces.
  while (rc == Z_OK) {
    // Each piece is capped at 1 GiB so that it fits zlib's 32-bit counters.
    uInt give_in = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    uInt give_out = static_cast<uInt>(std::min<size_t>(out_left, 1u << 30));
    z.avail_in = give_in;
    z.avail_out = give_out;
    rc = inflate(&z, Z_NO_FLUSH);
    in_left -= give_in - z.avail_in;
    out_left -= give_out - z.avail_out;
    // Z_BUF_ERROR only means this piece ran out; the loop continues while both sides still have
    // bytes left, and otherwise ends with a failure.
    if (rc == Z_BUF_ERROR && in_left > 0 && out_left > 0) rc = Z_OK;  // more pieces to give
  }
  produced = out.size() - out_left;
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}
#endif

}  // namespace

InflatedImage::~InflatedImage() { Unmap(); }

bool InflatedImage::Fast() {
#ifdef AB_HAVE_LIBDEFLATE
  return true;
#else
  return false;
#endif
}

void InflatedImage::Unmap() {
  // munmap must get the rounded length that mmap was given, not size_.
  if (base_) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = size_ = 0;
}

bool InflatedImage::Map(size_t bytes) {
  Unmap();
  // The size is rounded up to whole 4096-byte pages, with at least one page, so a zero-byte
  // request still maps. For example, 1,032,064 bytes becomes 252 pages, or 1,032,192 bytes.
  mapped_ = std::max<size_t>((bytes + 4095) / 4096 * 4096, 4096);
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    mapped_ = 0;
    return false;
  }
  base_ = static_cast<uint8_t*>(p);
  return true;
}

InflatedImage::Status InflatedImage::Inflate(std::span<const uint8_t> packed, uint64_t limit) {
  // For 1000 packed bytes and a 1 GiB limit, the bound is 1000 * 1032 + 64 = 1,032,064 bytes.
  uint64_t bound = std::min<uint64_t>(limit, packed.size() * kZlibMaxRatio + 64);
  if (!Map(static_cast<size_t>(bound))) return Status::kReadError;
  std::span<uint8_t> out(base_, static_cast<size_t>(bound));
  size_t produced = 0;
#ifdef AB_HAVE_LIBDEFLATE
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return Status::kReadError;
  size_t used_in = 0;
  libdeflate_result rc = libdeflate_zlib_decompress_ex(d, packed.data(), packed.size(), out.data(),
                                                       out.size(), &used_in, &produced);
  libdeflate_free_decompressor(d);
  bool ok = rc == LIBDEFLATE_SUCCESS;
#else
  bool ok = ZlibInflate(packed, out, produced);
#endif
  if (!ok) {
    Unmap();
    return Status::kBadData;
  }
  // size_ is set only after success, so Bytes() covers just the inflated output and not the whole
  // mapping.
  size_ = produced;
  return Status::kOk;
}

InflatedImage::Status InflatedImage::Inflate(std::FILE* f, uint64_t size, uint64_t limit) {
  // A stream longer than the output limit cannot be a table file we would keep.
  if (size > limit) return Status::kBadData;
  // The whole packed stream is held in memory at once. It is at most `limit` bytes, because of the
  // check above.
  std::vector<uint8_t> packed(static_cast<size_t>(size));
  if (std::fread(packed.data(), 1, packed.size(), f) != packed.size()) return Status::kReadError;
  return Inflate(packed, limit);
}

}  // namespace ab
