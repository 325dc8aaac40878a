#pragma once
// Sequential readers the table loader pulls from: a memory image (an inflated file) or a plain
// file.

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace ab {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes to dst; fewer only at the end of the data or after an error.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
  // Exactly this many bytes can still come.
  virtual uint64_t Remaining() const = 0;
  // The data itself was invalid; reading stops.
  virtual bool Failed() const { return false; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(uint8_t* dst, size_t n) override;
  uint64_t Remaining() const override { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class FileSource final : public ByteSource {
 public:
  // f stays owned by the caller; size is the file's length.
  FileSource(std::FILE* f, uint64_t size) : f_(f), left_(size) {}
  size_t Read(uint8_t* dst, size_t n) override;
  uint64_t Remaining() const override { return left_; }

 private:
  std::FILE* f_;
  uint64_t left_;
};

}  // namespace ab
