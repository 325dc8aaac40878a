#include "tables/byte_source.h"

#include <algorithm>
#include <cstring>

namespace ab {

size_t MemorySource::Read(uint8_t* dst, size_t n) {
  n = std::min(n, data_.size() - pos_);
  if (n) std::memcpy(dst, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t FileSource::Read(uint8_t* dst, size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, left_));
  size_t got = n ? std::fread(dst, 1, n, f_) : 0;
  // A read error ends the data here, like the end of a short file.
  left_ = got == n ? left_ - got : 0;
  return got;
}

}  // namespace ab
