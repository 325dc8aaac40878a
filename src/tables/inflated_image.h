#pragma once
// A whole zlib stream inflated into memory mapped for it, checked to its end (checksum included)
// before anyone reads it: a table is parsed only from a sound stream, so a bad one loads nothing.
//
// The inflated size is not written anywhere; the stream's own bound (size x 1032) capped by the
// caller's limit is reserved as address space, and only the pages the data fills become memory.
// With libdeflate (when built with it) the whole stream is inflated in one call, about twice as
// fast as zlib; without it zlib inflates into the same mapping.

#include <cstdint>
#include <cstdio>
#include <span>

namespace ab {

class InflatedImage {
 public:
  enum class Status { kOk, kBadData, kReadError };

  InflatedImage() = default;
  ~InflatedImage();
  InflatedImage(const InflatedImage&) = delete;
  InflatedImage& operator=(const InflatedImage&) = delete;

  // Inflates the zlib stream of `size` bytes read from f; the output may not pass `limit`
  // (a stream that would is kBadData). Bytes after the end of the stream are ignored.
  Status Inflate(std::FILE* f, uint64_t size, uint64_t limit);
  // The same from memory.
  Status Inflate(std::span<const uint8_t> packed, uint64_t limit);

  std::span<const uint8_t> Bytes() const { return {base_, size_}; }
  // Whether the fast whole-stream inflater was built in.
  static bool Fast();

 private:
  bool Map(size_t bytes);
  void Unmap();

  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
};

}  // namespace ab
