#pragma once
// Memory for the column arrays of one table.
//
// A load fills up to 100 MB of columns. The arena maps one block for the whole load (Expect) and
// carves the columns out one after another, so that they are contiguous and a table's resident
// memory stays at its column bytes; a block goes back to the system when the last column in it
// is freed, while the block being filled is kept and reused from its start.
//
// No huge pages: on the virtual machines measured, a fresh huge page costs more to fault in than
// its 512 small pages (the host backs it anew), which made a start-up seconds slower.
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
  static constexpr size_t kAlign = 64;

  ColumnArena() = default;
  ~ColumnArena();
  ColumnArena(const ColumnArena&) = delete;
  ColumnArena& operator=(const ColumnArena&) = delete;

  // The next `bytes` of allocations belong to one load: they go to one block. An estimate above
  // what comes costs address space, not memory: pages never touched are never resident.
  void Expect(size_t bytes);
  // kAlign-aligned, never null; throws std::bad_alloc when the system has no memory.
  void* Allocate(size_t bytes);
  // p must come from Allocate of this arena.
  void Free(void* p) noexcept;

  // For tests and benchmarks: blocks mapped now and their total size.
  size_t BlockCount() const { return blocks_.size(); }
  size_t MappedBytes() const;
  // Bytes of the blocks that are in memory now (mincore).
  size_t ResidentBytes() const;

 private:
  struct Block {
    uint8_t* Base;
    size_t Size;
    size_t Used;
    size_t Live;  // allocations not freed yet
  };
  Block& NewBlock(size_t size);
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
