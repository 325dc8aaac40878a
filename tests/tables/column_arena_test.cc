// The column arena: placement, release of blocks, residency bounds, and tables built on it.

#include "tables/column_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "table_fixture.h"

namespace ab::test {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Columns of a typical wide table: 100 to 1,200 KB each.
const size_t kColumnSizes[] = {400 * kKiB, 100 * kKiB, 1200 * kKiB, 400 * kKiB, 100 * kKiB,
                               400 * kKiB, 800 * kKiB, 100 * kKiB,  400 * kKiB};

// The nine column sizes sum to 3,900 KiB; announcing that total with Expect before any Allocate is
// what the single-block check below relies on.
TEST(ColumnArenaTest, AnnouncedLoadGoesToOneBlockAlignedAndDisjoint) {
  ColumnArena arena;
  size_t total = std::accumulate(std::begin(kColumnSizes), std::end(kColumnSizes), size_t{0});
  arena.Expect(total);
  std::vector<std::pair<uint8_t*, size_t>> got;
  for (size_t n : kColumnSizes) got.emplace_back(static_cast<uint8_t*>(arena.Allocate(n)), n);
  EXPECT_EQ(arena.BlockCount(), 1u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Every column must start on a multiple of ColumnArena::kAlign, whatever the size of the
    // column before it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got[i].first) % ColumnArena::kAlign, 0u) << i;
    if (i > 0) {
      // Disjoint and in order: each column starts at or past the end of the previous one, so no
      // two of the nine overlap.
      EXPECT_GE(got[i].first, got[i - 1].first + got[i - 1].second) << i;
    }
  }
  for (auto& [p, n] : got) arena.Free(p);
}

TEST(ColumnArenaTest, OldBlockIsReturnedWhenItsLastColumnGoesAndTheCurrentOneIsReused) {
  ColumnArena arena;
  arena.Expect(2 * kMiB);
  // The first Expect sizes a block for exactly these two 1 MiB columns.
  void* old_a = arena.Allocate(kMiB);
  void* old_b = arena.Allocate(kMiB);
  // A reload: the old columns live on until each is replaced.
  arena.Expect(2 * kMiB);
  // With both old columns still live, the second announced load cannot reuse the first block and
  // opens a second one.
  void* new_a = arena.Allocate(kMiB);
  EXPECT_EQ(arena.BlockCount(), 2u);
  arena.Free(old_a);
  // old_b still lives in the first block, so freeing old_a alone returns nothing.
  EXPECT_EQ(arena.BlockCount(), 2u);
  arena.Free(old_b);
  // The first block's last column is gone, so that block is returned and only the current one
  // stays.
  EXPECT_EQ(arena.BlockCount(), 1u);
  // Everything freed: the block stays and is filled again from its start.
  arena.Free(new_a);
  EXPECT_EQ(arena.BlockCount(), 1u);
  void* again = arena.Allocate(kMiB);
  // An empty kept block hands out its start again, which is the address new_a had.
  EXPECT_EQ(again, new_a);
  arena.Free(again);
}

TEST(ColumnArenaTest, AnEmptyBlockTooSmallForTheNextLoadIsNotKept) {
  ColumnArena arena;
  // Without an announced load the block is sized for this 64 KiB column; freeing it leaves the
  // block empty but counted.
  arena.Free(arena.Allocate(64 * kKiB));
  ASSERT_EQ(arena.BlockCount(), 1u);
  arena.Expect(8 * kMiB);
  // The count stays at one because the empty 64 KiB block is replaced rather than kept beside the
  // new one.
  EXPECT_EQ(arena.BlockCount(), 1u);
  EXPECT_GE(arena.MappedBytes(), 8 * kMiB);
}

// Touches every byte of n bytes from the arena; returns the pointers for freeing.
std::vector<void*> FillColumns(ColumnArena& arena, const std::vector<size_t>& sizes) {
  std::vector<void*> out;
  for (size_t n : sizes) {
    out.push_back(arena.Allocate(n));
    // Writing every byte makes the pages resident, so ResidentBytes measures real use and not just
    // reserved space.
    std::memset(out.back(), 0x5a, n);
  }
  return out;
}

TEST(ColumnArenaTest, ResidentMemoryStaysNearTheColumnBytes) {
  struct Case {
    const char* name;
    bool announce;
    std::vector<size_t> sizes;
  };
  std::vector<size_t> wide;
  // Six copies of the nine sizes: 54 columns, 23,400 KiB in all.
  for (int k = 0; k < 6; ++k)
    wide.insert(wide.end(), std::begin(kColumnSizes), std::end(kColumnSizes));
  const Case cases[] = {
      // Many small columns of a small table must not each take a page-rounded block.
      {"small columns, no load announced", false, std::vector<size_t>(20, 20 * kKiB)},
      {"small table announced", true, std::vector<size_t>(20, 20 * kKiB)},
      {"wide table announced", true, wide},
  };
  for (const Case& c : cases) {
    ColumnArena arena;
    size_t total = std::accumulate(c.sizes.begin(), c.sizes.end(), size_t{0});
    if (c.announce) arena.Expect(total);
    std::vector<void*> cols = FillColumns(arena, c.sizes);
    size_t resident = arena.ResidentBytes();
    EXPECT_GE(resident, total) << c.name;
    // Residency may exceed the column bytes by at most 10%: for 20 columns of 20 KiB (400 KiB), at
    // most 440 KiB.
    EXPECT_LE(static_cast<double>(resident), 1.1 * static_cast<double>(total)) << c.name;
    for (void* p : cols) arena.Free(p);
  }
}

TEST(ColumnArenaTest, AllocatorKeepsSmallArraysAndCopiesOnTheHeap) {
  auto arena = std::make_shared<ColumnArena>();
  // 100 int32 values (400 bytes) stay on the heap, so no block is made; the 100,000-value column
  // below does go to the arena.
  Column<int32_t> small(100, 7, ColumnAllocator<int32_t>(arena));
  EXPECT_EQ(arena->BlockCount(), 0u);
  Column<int32_t> big(100000, 7, ColumnAllocator<int32_t>(arena));
  EXPECT_EQ(arena->BlockCount(), 1u);
  Column<int32_t> copy = big;
  // A copy's allocator carries no arena, so the copy lives on the heap yet compares equal to the
  // original.
  EXPECT_EQ(copy.get_allocator().Arena(), nullptr);
  EXPECT_EQ(copy, big);
}

class ColumnArenaTableTest : public TableTest {};

// Row numbers run 1 to rows; fields a, b and c all hold base, base+1, and so on, so the last row
// holds base + rows - 1.
TableData Wide(int32_t rows, int64_t base) {
  std::vector<int64_t> numbers(static_cast<size_t>(rows)), values(numbers.size());
  std::iota(numbers.begin(), numbers.end(), 1);
  std::iota(values.begin(), values.end(), base);
  return MakeTable("wide", numbers, std::vector<int64_t>(numbers.size(), 0),
                   {IntField("a", values), IntField("b", values), IntField("c", values, 3)});
}

TEST_F(ColumnArenaTableTest, ReloadsReleaseTheOldBlockAndColumnsOutliveTheTable) {
  auto t = Empty("wide");
  for (int64_t base : {100, 200, 300}) {
    ASSERT_EQ(t->LoadRawImage(BuildRawTable(Wide(20000, base))), TableLoadResult::kLoaded);
    // Each reload leaves one block, so the previous load's block was returned once its columns
    // were replaced.
    EXPECT_EQ(t->ColumnMemory()->BlockCount(), 1u) << base;
    // Row 20000 is the last row; on the last pass it must read 300 + 19999 = 20299.
    EXPECT_EQ(t->FieldAtRow(3, 20000)->AsInteger(), base + 19999);
  }
  EXPECT_EQ(t->Fields[2]->Data.Ints.get_allocator().Arena(), t->ColumnMemory());
  // Moving the column out keeps its arena-backed storage; after the table is destroyed it must
  // still read 20299, so the arena outlives the table through the column.
  Column<int32_t> kept = std::move(t->Fields[2]->Data.Ints);
  t.reset();
  ASSERT_EQ(kept.size(), 20000u);
  EXPECT_EQ(kept.back(), 300 + 19999);
}

}  // namespace
}  // namespace ab::test
