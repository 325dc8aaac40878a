#pragma once
// gzip (RFC 1952) compression of a whole answer body.

#include <string>
#include <string_view>

namespace ab {

// The text as one gzip member. Throws std::runtime_error when zlib fails (out of memory).
std::string GzipCompress(std::string_view text);

}  // namespace ab
