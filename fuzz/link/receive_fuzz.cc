// Feeds arbitrary datagrams through the receive side's decoding and the link session, with no
// socket and no thread. The input is a list of steps: raw datagrams, datagrams built from
// fuzzed header fields (so that they pass the prefix tests and reach reassembly), clock
// advances and acknowledgements.

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "link/receive_thread.h"
#include "link/session_rig.h"
#include "util/bytes.h"
#include "util/func.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  bool Take(size_t k, const uint8_t*& out) {
    if (n < k) return false;
    out = p;
    p += k;
    n -= k;
    return true;
  }
  uint8_t Byte() {
    const uint8_t* b;
    return Take(1, b) ? *b : 0;
  }
};

ab::Bytes Build(ab::DatagramHeader h, const uint8_t* data, size_t len, bool fix_length) {
  ab::Bytes payload(2 + len);
  if (len > 0) std::memcpy(payload.data() + 2, data, len);
  ab::SeedBytes(payload);
  ab::Scramble(payload, ab::kKeyTableLink);
  if (fix_length) h.PayloadLength = static_cast<int32_t>(payload.size());
  return ab::BuildDatagram(h, payload);
}

// As the receive thread does: decoded once, handed over when the session is to see it.
void Deliver(ab::test::SessionRig& rig, std::span<const uint8_t> datagram, uint64_t now,
             ab::ReceivedDatagram& scratch) {
  if (datagram.empty()) {
    rig.figures.LastReceiveTime = now;
    return;
  }
  switch (ab::ReadReceived(datagram, rig.session.ExpectedNumber(), scratch)) {
    case ab::Receipt::kAck:
      rig.session.OnDatagram(scratch, now);
      return;
    case ab::Receipt::kNew:
    case ab::Receipt::kIgnored:
      rig.figures.LastReceiveTime = now;
      rig.session.OnDatagram(scratch, now);
      return;
    case ab::Receipt::kKeepalive:
    case ab::Receipt::kOld:
    case ab::Receipt::kTooFarAhead:
      rig.figures.LastReceiveTime = now;
      return;
    case ab::Receipt::kNothing:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "ab-link-fuzz";
    std::filesystem::create_directories(d);
    return d;
  }();
  static const std::string kBig(3000, 'o');
  uint64_t now = 100000 * ab::kTicksPerMs;
  static ab::test::SessionQueues shared;
  ab::test::SessionRig rig(dir, &shared);
  rig.Register(now);
  rig.queues.OutQueue.Push(kBig);
  ab::ReceivedDatagram scratch;

  Input in{data, size};
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    switch (op % 4) {
      case 0: {  // raw datagram
        const size_t len = std::min<size_t>(in.Byte() * 8u, in.n);
        const uint8_t* d = nullptr;
        in.Take(len, d);
        Deliver(rig, std::span<const uint8_t>(d, len), now, scratch);
        break;
      }
      case 1: {  // structured datagram
        const uint8_t* f;
        if (!in.Take(25, f)) return 0;
        ab::DatagramHeader h;
        h.Kind = f[0];
        h.PayloadLength = ab::GetI32(f + 1);
        h.ChunkOffset = ab::GetI32(f + 5);
        h.TotalSize = ab::GetI32(f + 9);
        h.MessageNumber = ab::GetI32(f + 13);
        h.ChunkCount = ab::GetI32(f + 17);
        h.ChunkNumber = ab::GetI32(f + 21);
        const size_t len = std::min<size_t>(in.Byte() * 6u, in.n);
        const uint8_t* d = nullptr;
        in.Take(len, d);
        Deliver(rig, Build(h, d, len, (op & 0x80) == 0), now, scratch);
        break;
      }
      case 2:  // time passes
        now += static_cast<uint64_t>(in.Byte()) * 64 * ab::kTicksPerMs;
        break;
      case 3: {  // an acknowledgement of the outgoing transfer
        ab::DatagramHeader h;
        h.Kind = ab::kKindAck;
        h.MessageNumber = rig.session.Window().TransferNumber() + (op >> 7);
        h.ChunkNumber = in.Byte() % 8;
        ab::Bytes d(ab::kPrefixSize);
        ab::EncodePrefix(h, d);
        Deliver(rig, d, now, scratch);
        break;
      }
    }
    for (int i = 0; i < 4; ++i) rig.session.Poll(now);
    rig.session.ClearSends();
    // The owner reads its notices, except when the input has it fall behind.
    std::string e;
    if ((op & 0x40) == 0) {
      while (rig.queues.EventQueue.Pop(e)) {
      }
    }
    while (rig.log.Pop(e)) {
    }
  }
  return 0;
}
