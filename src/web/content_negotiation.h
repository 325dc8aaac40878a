#pragma once
// Reading the request headers by which a client asks for a compressed or a conditional answer.

#include <optional>
#include <string>
#include <string_view>

namespace ab {

// True when the Accept-Encoding value admits gzip: "gzip" or "x-gzip" with a non-zero q, or
// "*" with a non-zero q and gzip not named. No header at all: false.
bool AcceptsGzip(const std::optional<std::string>& accept_encoding);

// True when the If-None-Match value is "*" or lists the entity tag (given with its quotes),
// compared weakly (a W/ prefix is ignored). A malformed list matches nothing from where it
// goes wrong.
bool IfNoneMatchHits(std::string_view if_none_match, std::string_view etag);

}  // namespace ab
