// Table caches on a full disk: the table still loads from the received file; a cache or
// archive file that cannot be written leaves no file behind (neither a torn one nor the stale
// one it was to replace), so the next load request claims no column it does not hold.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tables/table_fixture.h"
#include "util/file_access.h"

namespace ab::test {
namespace {

namespace fs = std::filesystem;

// Real files; while Full, every write stops half-way with ENOSPC.
class FullDisk : public PosixFileAccess {
 public:
  FullDisk() : PosixFileAccess(false) {}
  bool Full = false;
  int Failures = 0;
  std::error_code WriteNew(const fs::path& path, std::span<const uint8_t> bytes) override {
    if (!Full) return PosixFileAccess::WriteNew(path, bytes);
    PosixFileAccess::WriteNew(path, bytes.first(bytes.size() / 2));
    ++Failures;
    return std::make_error_code(std::errc::no_space_on_device);
  }
};

TableData Small(int64_t v) {
  return MakeTable("obj", {1, 2}, {0, 0}, {IntField("v", {v, v + 1})});
}

class TableCacheDiskFullTest : public TableTest {};

TEST_F(TableCacheDiskFullTest, AFailedCacheWriteLeavesNoStaleOrTornFile) {
  FullDisk disk;
  {
    TBaseC tables;
    AddTable(tables, Dir(), "obj", "", "", true, true);
    tables[0]->CacheFiles = &disk;
    tables[0]->RawFile = true;
    ASSERT_EQ(tables[0]->LoadFromFile(WriteFile("obj.dat", BuildRawTable(Small(10)))),
              TableLoadResult::kLoaded);
  }
  const fs::path cache = Dir() / "temp" / "obj";
  ASSERT_TRUE(fs::exists(cache / "v.cache"));

  disk.Full = true;
  TBaseC tables;
  AddTable(tables, Dir(), "obj", "", "", true, true);
  TBaseClient& t = *tables[0];
  t.CacheFiles = &disk;
  t.RawFile = true;
  ASSERT_EQ(t.LoadFromFile(WriteFile("obj.dat", BuildRawTable(Small(70)))), TableLoadResult::kLoaded);
  EXPECT_EQ(t.Count(), 2);  // the table itself is whole
  EXPECT_GT(disk.Failures, 0);
  EXPECT_EQ(t.CacheWriteFailures, disk.Failures);
  for (const auto& dir : {cache, Dir() / "arh" / "obj"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      ADD_FAILURE() << "left behind: " << e.path();
    }
  }
  TBaseC next;
  AddTable(next, Dir(), "obj", "", "", true, false);
  EXPECT_EQ(next[0]->BuildLoadRequest(),
            R"({"$c$":"database","command":"gettableraw","refresh":1,"name":"obj","md5":{},)"
            R"("filter":{}})");
}

}  // namespace
}  // namespace ab::test
