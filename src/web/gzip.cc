/*
 * Compresses a whole body into one gzip member with zlib deflate. Input is fed in slices of at
 * most UINT_MAX bytes, because zlib counts in uInt. The output string grows whenever less than 64
 * KiB of room is left.
 */
#include "web/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace ab {

std::string GzipCompress(std::string_view text) {
  z_stream z{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out;
  // The starting size comes from deflateBound plus a margin, so most bodies are compressed without
  // a resize.
  out.resize(deflateBound(&z, static_cast<uLong>(std::min<size_t>(text.size(), ULONG_MAX))) + 64);
  size_t in_left = text.size();
  const char* in = text.data();
  size_t produced = 0;
  int rc = Z_OK;
  do {
    // zlib counts in uInt: feed and take at most that much per call.
    uInt take = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = take;
    // Z_FINISH goes only with the last slice, so the trailer is written once all input has been
    // given.
    int flush = take == in_left ? Z_FINISH : Z_NO_FLUSH;
    do {
      // Example: a 100 KiB buffer with 50 KiB free grows to 264 KiB.
      if (out.size() - produced < 64 * 1024) out.resize(out.size() * 2 + 64 * 1024);
      uInt room = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
      z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      z.avail_out = room;
      rc = deflate(&z, flush);
      // produced advances by what deflate wrote into this call's room.
      produced += room - z.avail_out;
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::runtime_error("gzip: deflate failed");
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    in += take - z.avail_in;
    in_left -= take - z.avail_in;
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  // Trims the unused tail of the buffer.
  out.resize(produced);
  return out;
}

}  // namespace ab
