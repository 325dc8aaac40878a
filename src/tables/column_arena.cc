/*
 * Carves kAlign-aligned allocations out of anonymous mmap blocks by bumping Used in the last
 * block, which is the only one allocated from. Expect and Allocate map a new block when the last
 * one lacks room. Each block counts its live allocations. Free unmaps a block when its count
 * reaches zero, except the last block, which is rewound instead.
 */
#include "tables/column_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace ab {

namespace {

constexpr size_t kPage = 4096;
// Blocks opened without an announced load: room for a few columns of a small table.
constexpr size_t kMinBlock = size_t{1} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

ColumnArena::~ColumnArena() {
  for (const Block& b : blocks_) Unmap(b);
}

void ColumnArena::Unmap(const Block& b) noexcept { munmap(b.Base, b.Size); }

size_t ColumnArena::MappedBytes() const {
  size_t n = 0;
  for (const Block& b : blocks_) n += b.Size;
  return n;
}

size_t ColumnArena::ResidentBytes() const {
  size_t n = 0;
  std::vector<unsigned char> in_core;
  for (const Block& b : blocks_) {
    in_core.assign(b.Size / kPage, 0);
    // A block whose mincore call fails counts as not resident; a set low bit in an entry marks
    // that page as in memory.
    if (mincore(b.Base, b.Size, in_core.data()) != 0) continue;
    for (unsigned char c : in_core) n += (c & 1) ? kPage : 0;
  }
  return n;
}

ColumnArena::Block& ColumnArena::NewBlock(size_t size) {
  // An empty block too small for what comes would never be freed by a column.
  if (!blocks_.empty() && blocks_.back().Live == 0) {
    Unmap(blocks_.back());
    blocks_.pop_back();
  }
  size = RoundUp(size, kPage);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  blocks_.push_back({static_cast<uint8_t*>(p), size, 0, 0});
  return blocks_.back();
}

void ColumnArena::Expect(size_t bytes) {
  if (bytes == 0) return;
  // Example: Expect(100) rounds to 128, and when no block has that room, a new block of kMinBlock
  // (1 MiB) is mapped.
  bytes = RoundUp(bytes, kAlign);
  if (!blocks_.empty()) {
    Block& b = blocks_.back();
    if (b.Size - b.Used >= bytes) return;
  }
  NewBlock(std::max(bytes, kMinBlock));
}

void* ColumnArena::Allocate(size_t bytes) {
  // A zero-byte request still takes one kAlign slot, so each call returns a distinct address that
  // Free can place in its block.
  bytes = RoundUp(std::max<size_t>(bytes, 1), kAlign);
  if (blocks_.empty() || blocks_.back().Size - blocks_.back().Used < bytes)
    NewBlock(std::max(bytes, kMinBlock));
  Block& b = blocks_.back();
  void* p = b.Base + b.Used;
  b.Used += bytes;
  ++b.Live;
  return p;
}

void ColumnArena::Free(void* p) noexcept {
  auto* at = static_cast<uint8_t*>(p);
  // Searches from the newest block back; a pointer found in no block leaves every count unchanged.
  for (size_t i = blocks_.size(); i-- > 0;) {
    Block& b = blocks_[i];
    if (at < b.Base || at >= b.Base + b.Size) continue;
    if (--b.Live > 0) return;
    if (i + 1 == blocks_.size()) {
      b.Used = 0;  // the block being filled is reused, its pages already in
    } else {
      // Erasing an earlier block keeps the block being filled last in the vector.
      Unmap(b);
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

}  // namespace ab
