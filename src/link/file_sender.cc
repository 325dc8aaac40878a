/*
 * Sends the file at the head of FileQueue. Start checks the path and begins offering the file.
 * Fill repeats the offer every OfferInterval until Accepted opens the file and starts a file
 * transfer in the send window; from then on Fill reads one chunk into a free window slot on each
 * call. OnSent notifies the owner, drops the queue head and closes the file, while OnReset only
 * closes and stops.
 */
#include "link/file_sender.h"

#include <algorithm>
#include <system_error>

#include "link/send_window.h"
#include "link/session_port.h"
#include "link/safe_names.h"
#include "link/sync_texts.h"
#include "util/clock.h"
#include "util/json.h"

namespace ab {

FileSender::FileSender(SessionPort& link) : link_(link) {}

uint64_t FileSender::OfferInterval() const {
  // Same floor as chunk resends: an Rto of 0 would offer on every iteration.
  const uint32_t ms = std::max(link_.Window().Rto, SendWindow::kMinResendMs);
  // Example: with Rto below kMinResendMs the floor is used; the milliseconds are then turned into
  // clock ticks.
  return static_cast<uint64_t>(ms) * kTicksPerMs;
}

void FileSender::Offer(uint64_t now) {
  offer_due_ = now + OfferInterval();
  link_.SendCommand(BuildFileOffer(name_, name_in_server_, link_.Tid()));
}

bool FileSender::Start(uint64_t now) {
  std::string head;
  if (!link_.FileQueue().Peek(head)) return false;
  const std::string name = JsonGetValue(head, "name");
  const auto local = LocalPathInside(link_.BaseDir(), name);
  std::error_code ec;
  // A name that does not resolve inside the base directory is logged and dropped; a missing or
  // non-regular file is dropped without a log line.
  if (!local) {
    link_.LogLine("file to send refused: " + name);
    link_.FileQueue().Drop();
    return false;
  }
  if (!std::filesystem::is_regular_file(*local, ec)) {
    link_.FileQueue().Drop();
    return false;
  }
  // Nothing of an earlier send may survive into this one.
  file_.close();
  name_ = name;
  name_in_server_ = JsonGetValue(head, "nameinserv");
  local_ = local->string();
  active_ = true;
  size_ = 0;
  link_.Window().OfferFile();
  Offer(now);
  return true;
}

void FileSender::Fill(uint64_t now) {
  if (!active_) return;
  if (!file_.is_open()) {
    if (now >= offer_due_) Offer(now);
    return;
  }
  SendWindow& w = link_.Window();
  if (!w.ChunksToPlace() || w.FreeSlot() < 0) return;
  // The offset is chunk index times kChunkData. The length is what remains up to kChunkData, and 0
  // past the end.
  const int64_t from = static_cast<int64_t>(w.NextChunk()) * kChunkData;
  const int64_t n = std::clamp<int64_t>(size_ - from, 0, kChunkData);
  chunk_.resize(static_cast<size_t>(n));
  // clear() drops the eof or fail state of the last read, so seekg and read work again.
  file_.clear();
  file_.seekg(from);
  file_.read(chunk_.data(), n);
  // A file that shrank since it was opened sends what is left.
  chunk_.resize(static_cast<size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
  w.PlaceChunk(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chunk_.data()), chunk_.size()));
}

void FileSender::Accepted() {
  if (!Offering() || !link_.Window().TransferActive() || !link_.Window().TransferIsFile()) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(local_, ec);
  if (ec) return;  // the offers go on
  file_.open(local_, std::ios::binary);
  if (!file_.is_open()) return;
  // The size is taken once, at acceptance; Fill reads against it even if the file changes later.
  size_ = static_cast<int64_t>(size);
  link_.Window().StartFile(link_.NextMessageNumber(), size_);
}

void FileSender::OnSent() {
  if (!active_) return;
  link_.Notify(BuildSendFileOkNotice(name_, name_in_server_, size_));
  link_.FileQueue().Drop();
  file_.close();
  active_ = false;
}

void FileSender::OnReset() {
  file_.close();
  active_ = false;
}

}  // namespace ab
