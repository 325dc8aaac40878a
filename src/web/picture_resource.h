#pragma once
// GET /GetPicture&n=<id>: fetches a map picture from the message server through the link's file
// transfer and sends its bytes. The link has one awaited-file slot, so requests are served one
// at a time.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "util/file_names.h"
#include "web/http_message.h"
#include "web/link_signal.h"
#include "web/web_context.h"

namespace ab {

inline constexpr std::chrono::seconds kPictureWait{10};
// Requests that may wait behind the one being served; more are answered "Error" at once
// instead of queueing minutes of waits.
inline constexpr int32_t kMaxPictureWaiters = 16;

// The "getfile" command for a picture of the server's maps folder.
std::string GetFileCommand(std::string_view name);

class PictureResource {
 public:
  HttpAnswer Get(WebContext& ctx, LinkSignal& signal, std::string_view path);

  // Requests waiting for their turn now (tests synchronise on it).
  int32_t Waiting();

 private:
  std::mutex picture_lock_;  // taken before the controller's Lock, never after it
  std::mutex queue_mutex_;   // guards waiting_; never held while waiting
  int32_t waiting_ = 0;
};

}  // namespace ab
