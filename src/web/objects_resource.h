#pragma once
// GET /GetObjects: passports of the selected objects as one JSON array (UTF-8).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_message.h"
#include "web/web_context.h"
#include "web/web_table.h"

namespace ab {

// Unix seconds of a table date-time (days since 1899-12-30) shifted back by a fixed 8 hours,
// never below 0, rounded half to even.
int64_t UpdateDateSeconds(double date_time);

// A coordinate as printf "%3.6f" writes it with a full stop for the decimal separator, into
// out (room for kCoordinateChars); returns the number of bytes written.
inline constexpr size_t kCoordinateChars = 64;
size_t WriteCoordinate(float value, char* out);

// The whole answer body. The caller holds the controller's Lock; moves the cursor row of
// "mesmaps".
std::string BuildObjectPassports(const WebTableSet& tables, std::string_view public_address,
                                 std::optional<int32_t> object_filter);

// One kept unfiltered body, what it was built from, and what is derived from it once.
// Immutable but for the compressed copy, which is made on first demand; any thread.
class KeptPassports {
 public:
  KeptPassports(const SourceKey& key, std::string address, std::string body, std::string etag,
                int32_t last_picture_row);

  const SourceKey& Key() const { return key_; }
  const std::string& Address() const { return address_; }
  const std::string& Body() const { return body_; }
  int32_t LastPictureRow() const { return last_picture_row_; }
  // Strong entity tags (with their quotes) of the body as it is and gzip-compressed.
  const std::string& ETag() const { return etag_; }
  const std::string& GzipETag() const { return gzip_etag_; }
  // The body gzip-compressed: compressed by the first caller (compressed_now set), whom the
  // others wait for.
  const std::string& Gzip(bool* compressed_now = nullptr) const;
  bool Compressed() const { return compressed_.load(std::memory_order_acquire); }

 private:
  SourceKey key_;
  std::string address_;
  std::string body_;
  std::string etag_;
  std::string gzip_etag_;
  int32_t last_picture_row_;
  mutable std::once_flag gzip_once_;
  mutable std::string gzip_;
  mutable std::atomic<bool> compressed_{false};
};

// The last unfiltered body and what it was built from, so that an unchanged one is not built
// again. Everything but the counters is guarded by the controller's Lock.
class PassportCache {
 public:
  // instance tells this run's tags from those of an earlier run whose counters restarted.
  PassportCache();
  explicit PassportCache(uint64_t instance) : instance_(instance) {}

  // The stored body when the key is known and the same as the stored one, and the address the
  // same; moves the cursor row of "mesmaps" where building the body would have left it.
  std::shared_ptr<const KeptPassports> Find(const std::optional<SourceKey>& key,
                                            const WebTableSet& tables,
                                            std::string_view public_address);
  // Keeps the body built from the key's state; returns it.
  std::shared_ptr<const KeptPassports> Store(const SourceKey& key, std::string_view public_address,
                                             std::string body, int32_t last_picture_row);

  // Unfiltered bodies built and served from here, gzip copies made; any thread.
  uint64_t Builds() const { return builds_.load(std::memory_order_relaxed); }
  uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t Compressions() const { return compressions_.load(std::memory_order_relaxed); }
  void CountBuild() { builds_.fetch_add(1, std::memory_order_relaxed); }
  void CountCompression() { compressions_.fetch_add(1, std::memory_order_relaxed); }

 private:
  uint64_t instance_;
  std::shared_ptr<const KeptPassports> kept_;
  std::atomic<uint64_t> builds_{0};
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> compressions_{0};
};

// The tag of a body built from key and address by the run with this instance number.
std::string PassportETag(uint64_t instance, const SourceKey& key, std::string_view address);

// The resource: filter from the body's "object_id", build under Lock (or reuse the last
// unfiltered body when the context keeps a cache and nothing changed), content type.
// A request with Accept-Encoding or If-None-Match also gets, for a kept body, its ETag and 304
// when the client holds it already (GET and HEAD); gzip when accepted, for any body. Without
// those headers the answer is the same as by the body alone.
HttpAnswer GetObjects(WebContext& ctx, const HttpRequest& request);
HttpAnswer GetObjects(WebContext& ctx, std::string_view body);

}  // namespace ab
