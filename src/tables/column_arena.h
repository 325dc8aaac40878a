#pragma once
// Memory for the column arrays of one table.
//
// A load fills 100 MB of fresh memory, and on this kind of machine the first touch of each 4 KiB
// page costs about 10 us. The arena maps large blocks at once and advises for huge pages only the
// part a load has announced it will fill (Expect), carving columns out one after another: small
// columns share huge pages instead of each rounding up to 2 MiB, and a small table never gets a
// huge page it cannot fill. A block goes back to the system when the last column in it is freed;
// the block being filled is kept and reused from its start instead.
//
// Not thread-safe: a table's arena is used under the same lock as the table. Columns keep their
// arena alive (shared ownership), so a column may outlive its table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ab {

class ColumnArena {
 public:
  // Smaller allocations go to the ordinary heap: a few rows are not worth a block.
  static constexpr size_t kMinArenaBytes = size_t{16} << 10;
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kAlign = 64;

  ColumnArena() = default;
  ~ColumnArena();
  ColumnArena(const ColumnArena&) = delete;
  ColumnArena& operator=(const ColumnArena&) = delete;

  // The next `bytes` of allocations belong to one load: they go to one block, and the whole
  // 2 MiB pages of it are advised for huge pages. An estimate above what comes costs address
  // space, not memory: pages never touched are never resident.
  void Expect(size_t bytes);
  // kAlign-aligned, never null; throws std::bad_alloc when the system has no memory.
  void* Allocate(size_t bytes);
  // p must come from Allocate of this arena.
  void Free(void* p) noexcept;

  // For tests and benchmarks: blocks mapped now and their total size.
  size_t BlockCount() const { return blocks_.size(); }
  size_t MappedBytes() const;
  // Bytes of the blocks that are in memory now (mincore), huge pages counted whole.
  size_t ResidentBytes() const;

 private:
  struct Block {
    uint8_t* Base;
    size_t Size;
    size_t Used;
    size_t Live;  // allocations not freed yet
  };
  Block& NewBlock(size_t size, size_t huge_bytes);
  static void Unmap(const Block& b) noexcept;

  std::vector<Block> blocks_;  // the last one is the one being filled
};

// A std::allocator for columns: arena memory for large arrays, the heap for small ones and when
// no arena is given. Copies of a column go to the heap, so a copy never ties up a table's block.
template <typename T>
class ColumnAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;
  using is_always_equal = std::false_type;

  ColumnAllocator() = default;
  explicit ColumnAllocator(std::shared_ptr<ColumnArena> arena) : arena_(std::move(arena)) {}
  template <typename U>
  ColumnAllocator(const ColumnAllocator<U>& other) : arena_(other.Arena()) {}  // NOLINT

  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (arena_ && bytes >= ColumnArena::kMinArenaBytes)
      return static_cast<T*>(arena_->Allocate(bytes));
    return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (arena_ && n * sizeof(T) >= ColumnArena::kMinArenaBytes) {
      arena_->Free(p);
      return;
    }
    ::operator delete (p, std::align_val_t{alignof(T)});
  }
  ColumnAllocator select_on_container_copy_construction() const { return {}; }

  const std::shared_ptr<ColumnArena>& Arena() const { return arena_; }
  template <typename U>
  bool operator==(const ColumnAllocator<U>& other) const {
    return arena_ == other.Arena();
  }

 private:
  std::shared_ptr<ColumnArena> arena_;
};

template <typename T>
using Column = std::vector<T, ColumnAllocator<T>>;

}  // namespace ab
