/*
 * Keeps the chunks of one transfer in slots until each is acknowledged. StartMessage or StartFile
 * begins a transfer, FillMessage or PlaceChunk key and scramble chunks into free slots, and Resend
 * sends whatever is due. OnAck frees slots and collects round-trip samples that Adapt turns into
 * Rto and the window size. The caller passes its own tick times and ends the transfer when
 * Complete holds or Resend gives up.
 */
#include "link/send_window.h"

#include <algorithm>
#include <utility>

#include "link/datagram.h"
#include "util/func.h"

namespace ab {

SendWindow::SendWindow(int64_t ticks_per_ms) : ticks_per_ms_(ticks_per_ms) {
  slots_.resize(kMinWindow);
}

void SendWindow::SetWindowSize(int32_t n) {
  // 300 becomes 250 and 100 becomes 192. On a shrink, TrimTail drops only unused slots from the
  // end.
  window_size_ = std::clamp(n, kMinWindow, kMaxWindow);
  if (static_cast<int32_t>(slots_.size()) < window_size_) {
    slots_.resize(static_cast<size_t>(window_size_));
  } else {
    TrimTail();
  }
}

void SendWindow::TrimTail() {
  // Stops at the last used slot, so chunks beyond a shrunken window stay until OnAck frees them
  // and trims again.
  while (static_cast<int32_t>(slots_.size()) > window_size_ && !slots_.back().Used()) {
    slots_.pop_back();
  }
}

void SendWindow::StartMessage(std::string text, int64_t number) {
  transfer_active_ = true;
  transfer_is_file_ = false;
  transfer_size_ = static_cast<int64_t>(text.size());
  // 2000 bytes give (1999/960)+1 = 3 chunks of 960, 960 and 80 bytes. An empty text gives 1 chunk
  // carrying only its key bytes.
  transfer_chunks_ = ChunksFor(transfer_size_);
  transfer_number_ = number;
  message_bytes_ = std::move(text);
  next_chunk_ = 0;
  // Chunk numbers restart at 1 for each transfer.
  chunk_sequence_ = 0;
}

void SendWindow::OfferFile() {
  transfer_active_ = true;
  transfer_is_file_ = true;
  transfer_size_ = 0;
  transfer_chunks_ = 0;
  next_chunk_ = 0;
  chunk_sequence_ = 0;
  message_bytes_.clear();
}

void SendWindow::FinishTransfer() {
  transfer_active_ = false;
  message_bytes_.clear();
}

void SendWindow::StartFile(int64_t number, int64_t size) {
  transfer_active_ = true;
  transfer_is_file_ = true;
  transfer_size_ = size;
  transfer_chunks_ = ChunksFor(size);
  transfer_number_ = number;
  message_bytes_.clear();
  next_chunk_ = 0;
  chunk_sequence_ = 0;
}

void SendWindow::StartFile(int64_t number, std::string bytes) {
  StartFile(number, static_cast<int64_t>(bytes.size()));
  // Stored after the delegated call, which clears message_bytes_.
  message_bytes_ = std::move(bytes);
}

DatagramHeader SendWindow::ChunkHeader(const SendSlot& s, uint8_t kind) const {
  DatagramHeader h;
  h.Kind = kind;
  // The length includes the two key bytes, and ChunkNumber is the per-transfer sequence number
  // that OnAck matches.
  h.PayloadLength = static_cast<int32_t>(s.Data.size());
  h.ChunkOffset = static_cast<int32_t>(s.Offset);
  h.TotalSize = static_cast<int32_t>(transfer_size_);
  h.MessageNumber = transfer_number_;
  h.ChunkCount = transfer_chunks_;
  h.ChunkNumber = static_cast<int32_t>(s.Number);
  return h;
}

int32_t SendWindow::FreeSlot() const {
  // Fast path: every slot is taken. Slots beyond window_size_ are never offered, even when free.
  if (used_ >= static_cast<int32_t>(slots_.size())) return -1;
  for (int32_t i = free_hint_; i < window_size_ && i < static_cast<int32_t>(slots_.size()); ++i) {
    if (!slots_[static_cast<size_t>(i)].Used()) return i;
  }
  return -1;
}

bool SendWindow::PlaceChunk(std::span<const uint8_t> data) {
  if (!ChunksToPlace()) return false;
  const int32_t i = FreeSlot();
  if (i < 0) return false;
  SendSlot& s = slots_[static_cast<size_t>(i)];
  ++chunk_sequence_;
  s.Number = static_cast<uint32_t>(chunk_sequence_);
  s.Data.resize(data.size() + 2);
  std::copy(data.begin(), data.end(), s.Data.begin() + 2);
  SeedBytes(s.Data);
  // Keyed and scrambled once, so every resend of this slot sends the same bytes.
  Scramble(s.Data, kKeyTableLink);
  // Chunk index 2 starts at byte 1920.
  s.Offset = static_cast<uint32_t>(next_chunk_) * kChunkData;
  s.Sends = 0;
  s.Deadline = 0;
  s.SentAt = 0;
  ++next_chunk_;
  ++used_;
  free_hint_ = i + 1;
  // Forces the next Resend to scan, so this chunk, with deadline 0, goes out at once.
  next_due_ = 0;
  return true;
}

int32_t SendWindow::FillMessage() {
  int32_t placed = 0;
  while (ChunksToPlace() && FreeSlot() >= 0) {
    const size_t from = static_cast<size_t>(next_chunk_) * kChunkData;
    // The last chunk is shorter. For chunk 2 of 2000 bytes, from is 1920 and n is 80.
    const size_t n =
        std::min<size_t>(kChunkData, message_bytes_.size() - std::min(from, message_bytes_.size()));
    const auto* p = reinterpret_cast<const uint8_t*>(message_bytes_.data()) + from;
    if (!PlaceChunk(std::span<const uint8_t>(p, n))) break;
    ++placed;
  }
  return placed;
}

bool SendWindow::Resend(uint64_t now, const SendFn& send) {
  if (!transfer_active_ || now < next_due_) return true;
  const uint64_t interval =
      static_cast<uint64_t>(std::max(Rto, kMinResendMs)) * static_cast<uint64_t>(ticks_per_ms_);
  uint64_t next = UINT64_MAX;
  for (SendSlot& s : slots_) {
    if (!s.Used()) continue;
    if (now >= s.Deadline) {
      s.Deadline = now + interval;
      // The deadline moves first. The 21st due send is not made, and the scan stops with next_due_
      // unchanged.
      if (++s.Sends > kMaxSends) return false;
      if (s.Sends > 1) ++Resends;
      send(s);
      s.SentAt = now;
    }
    next = std::min(next, s.Deadline);
  }
  // UINT64_MAX when no slot is used, so no scan happens until PlaceChunk resets it.
  next_due_ = next;
  return true;
}

bool SendWindow::OnAck(int64_t number, int32_t chunk, uint64_t now) {
  if (!transfer_active_ || number != transfer_number_) return false;
  for (SendSlot& s : slots_) {
    if (!s.Used() || s.Number != static_cast<uint32_t>(chunk)) continue;
    // A chunk never sent gives no sample. 25 ticks at 10 ticks per ms is 2 ms, and anything under
    // 1 ms counts as 1.
    if (s.SentAt != 0) {
      uint64_t ms = (now - s.SentAt) / static_cast<uint64_t>(ticks_per_ms_);
      if (ms < 1) ms = 1;
      LastSample = static_cast<uint32_t>(ms);
      SampleSum += LastSample;
      ++SampleCount;
    }
    s = SendSlot();
    --used_;
    // A duplicate acknowledgement finds no slot with that number and returns false.
    free_hint_ = std::min(free_hint_, static_cast<int32_t>(&s - slots_.data()));
    TrimTail();
    return true;
  }
  return false;
}

void SendWindow::Adapt(uint64_t now) {
  if (!transfer_active_ || transfer_is_file_ || !ChunksToPlace()) return;
  if (now - LastAdaptTime <= 1000 * static_cast<uint64_t>(ticks_per_ms_)) return;
  LastAdaptTime = now;
  // A sample under 15 ms shrinks the window back to 192.
  if (LastSample < 15 && window_size_ != kMinWindow) SetWindowSize(kMinWindow);
  if (SampleCount > 100) {
    // After more than 100 samples, Rto becomes six times their mean with a floor of 50: a mean of
    // 30 ms gives 180. The samples then restart.
    Rto = std::max<uint32_t>(6 * (SampleSum / SampleCount), 50);
    SampleSum = 0;
    SampleCount = 0;
  }
  if (Rto >= 100 && Rto > static_cast<uint32_t>(window_size_)) {
    const int32_t w = static_cast<int32_t>(std::min<uint32_t>(Rto, kMaxWindow));
    // Grows halfway toward min(Rto, 250) each second. With Rto 300, the window goes 192, then 221,
    // then 235.
    if (window_size_ < w) SetWindowSize((window_size_ + w) / 2);
  }
}

void SendWindow::AdaptAfterFile(uint64_t now) {
  LastAdaptTime = now;
  if (LastSample < 15 && window_size_ != kMinWindow) SetWindowSize(kMinWindow);
}

bool SendWindow::Complete() const { return transfer_active_ && !ChunksToPlace() && used_ == 0; }

uint64_t SendWindow::NextDeadline() const {
  if (used_ == 0) return 0;
  // Kept at least 1 so that 0 always means no slot is in use, even right after PlaceChunk set
  // next_due_ to 0.
  return std::max<uint64_t>(next_due_, 1);
}

void SendWindow::FreeAll() {
  for (SendSlot& s : slots_) s = SendSlot();
  used_ = 0;
  next_due_ = UINT64_MAX;
  free_hint_ = 0;
}

void SendWindow::Reset() {
  transfer_active_ = false;
  transfer_is_file_ = false;
  message_bytes_.clear();
  FreeAll();
  // Called after FreeAll, so the trim removes every slot above 192.
  SetWindowSize(kMinWindow);
}

void SendWindow::OnRegistered(uint32_t rto) {
  // The server's value replaces Rto, but the samples gathered so far are kept.
  Rto = rto;
  SetWindowSize(kMinWindow);
}

}  // namespace ab
