/*
 * Exercises how the controller's table set registers its four tables and, on each refresh notice,
 * rebuilds the per-object lists. For every object record number from the smallest upward, the
 * lists hold the physical rows of "otvl" linked through "otvls" and the view rows of "mesmaps"
 * that name the object. Tables are filled from raw images under the Lock, TableRefreshed is called
 * without it, and the lists are read back under it. The tests fix which notice rebuilds which
 * list, which rows are dropped, how far the span is capped, and that a reader never sees a partly
 * built list.
 */
#include "core/controller_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"
#include "tables/table_file_writer.h"
#include "tables/table_fixture.h"

namespace ab {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::IntField;

// n_abs, p_d, fillers up to field 6, then the given fields as 7, 8, ...
TableData Table(const std::string& name, std::vector<int64_t> numbers, std::vector<int64_t> flags,
                std::vector<std::vector<int64_t>> from_seventh = {}) {
  TableData t;
  t.Name = name;
  t.RowCount = static_cast<int32_t>(numbers.size());
  t.Fields.push_back(IntField("n_abs", std::move(numbers)));
  t.Fields.push_back(IntField("p_d", std::move(flags), 3));
  // Four empty fillers f3 to f6 make the first of from_seventh field 7 and the second field 8, the
  // link and map columns below.
  for (int k = 3; k <= 6; ++k) t.Fields.push_back(IntField("f" + std::to_string(k), {}));
  for (size_t k = 0; k < from_seventh.size(); ++k)
    t.Fields.push_back(IntField("f" + std::to_string(k + 7), std::move(from_seventh[k])));
  return t;
}

class ControllerTablesTest : public ::testing::Test {
 protected:
  // Registering in the constructor gives every test the four empty tables at fixed indexes.
  ControllerTablesTest() : ct_(dir_.path()) { ct_.RegisterTables(); }

  // Taking a pointer to the index member lets one helper load any of the four tables. Clearing
  // first makes each load replace earlier rows instead of adding to them, which the two runs of
  // the text-column test rely on.
  void Load(int32_t ControllerTables::*index, const TableData& data) {
    ControllerLockGuard guard(ct_.Lock);
    TBaseClient& t = *ct_.Tables[static_cast<size_t>(ct_.*index)];
    t.Clear();
    ASSERT_EQ(t.LoadRawImage(BuildRawTable(data)), TableLoadResult::kLoaded);
  }
  // The usual data set: objects 100, 101, 103 (103 deleted), persons 1, 2, 5.
  void LoadAll() {
    // Record numbers 100 to 103 set MinObjectRecord to 100; object 102 has no row at all.
    Load(&ControllerTables::ObjectTableIndex, Table("object", {100, 101, 103}, {0, 0, 1}));
    Load(&ControllerTables::PersonTableIndex, Table("otvl", {5, 1, 2}, {0, 0, 0}));
    // (object, person): duplicates stay; 999 is out of range; person 0, -1 and 3 have no row.
    Load(&ControllerTables::PersonLinkTableIndex,
         Table("otvls", {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 1},
               {{100, 101, 100, 999, 101, 101, 100, 100}, {2, 5, 2, 1, 0, -1, 3, 1}}));
    // The deleted second row shifts the view rows of the later ones.
    Load(&ControllerTables::MapTableIndex,
         Table("mesmaps", {1, 2, 3, 4, 5}, {0, 1, 0, 0, 0}, {{101, 100, 103, 50, 101}}));
  }

  test::TempDir dir_;
  ControllerTables ct_;
};

TEST_F(ControllerTablesTest, RegistersTheFourTablesInOrder) {
  ControllerLockGuard guard(ct_.Lock);
  ASSERT_EQ(ct_.Tables.size(), 4u);
  EXPECT_EQ(ct_.Tables[0]->NameTable, "mesmaps");
  EXPECT_EQ(ct_.Tables[1]->NameTable, "otvl");
  EXPECT_EQ(ct_.Tables[2]->NameTable, "otvls");
  EXPECT_EQ(ct_.Tables[3]->NameTable, "object");
  EXPECT_EQ(ct_.MapTableIndex, 0);
  EXPECT_EQ(ct_.PersonTableIndex, 1);
  EXPECT_EQ(ct_.PersonLinkTableIndex, 2);
  EXPECT_EQ(ct_.ObjectTableIndex, 3);
  for (const auto& t : ct_.Tables) {
    EXPECT_FALSE(t->CacheEnabled);
    EXPECT_FALSE(t->ArchiveEnabled);
    EXPECT_EQ(t->FieldsRequest, "");
  }
}

// Only the object notice is sent here, and the other three tables are empty as well.
TEST_F(ControllerTablesTest, EmptyObjectTableGivesOneEmptyEntry) {
  ct_.TableRefreshed("object");
  ControllerLockGuard guard(ct_.Lock);
  EXPECT_EQ(ct_.MinObjectRecord, 0);
  EXPECT_THAT(ct_.ObjectPersons, ElementsAre(IsEmpty()));
  EXPECT_THAT(ct_.ObjectPictures, ElementsAre(IsEmpty()));
}

TEST_F(ControllerTablesTest, ObjectNotificationBuildsPersonAndPictureLists) {
  LoadAll();
  ct_.TableRefreshed("object");
  ControllerLockGuard guard(ct_.Lock);
  EXPECT_EQ(ct_.MinObjectRecord, 100);
  ASSERT_EQ(ct_.ObjectPersons.size(), 4u);  // 100..103: the deleted object counts
  // Physical rows of "otvl": person 2 is row 3, person 5 row 1.
  EXPECT_THAT(ct_.ObjectPersons[0], ElementsAre(3, 3));
  // Object 101 links persons 5, 0 and -1. Only person 5 has a row, physical row 1.
  EXPECT_THAT(ct_.ObjectPersons[1], ElementsAre(1));
  // Object 102 has no links, so its entry stays empty.
  EXPECT_THAT(ct_.ObjectPersons[2], IsEmpty());
  // View rows of "mesmaps": physical rows 1, 3, 5 are view rows 1, 2, 4.
  EXPECT_THAT(ct_.ObjectPictures[1], ElementsAre(1, 4));
  EXPECT_THAT(ct_.ObjectPictures[3], ElementsAre(2));
  // Object 100's only picture is physical row 2, which is deleted.
  EXPECT_THAT(ct_.ObjectPictures[0], IsEmpty());
}

// Numbers sent as texts take the row-by-row reading; integer columns are read straight. Both
// must give the same lists and leave the cursors where the row-by-row reading leaves them.
TEST_F(ControllerTablesTest, ListsAndCursorsAreTheSameFromIntegerAndTextColumns) {
  struct Result {
    std::vector<std::vector<int32_t>> persons, pictures;
    int32_t links_row, maps_row;
  };
  // Index 6 is field 7, so only the link and map columns become texts; n_abs and p_d stay
  // integers.
  auto as_texts = [](TableData t) {
    for (size_t k = 6; k < t.Fields.size(); ++k) {
      std::vector<std::optional<std::string>> texts;
      for (int64_t v : t.Fields[k].Numbers) texts.push_back(std::to_string(v));
      t.Fields[k] = test::TextField(t.Fields[k].Name, 24, 4, texts);
    }
    return t;
  };
  const TableData links = Table("otvls", {1, 2, 3, 4, 5}, {0, 1, 0, 0, 0},
                                {{100, 101, 100, 999, 101}, {2, 5, 1, 1, 5}});
  const TableData maps = Table("mesmaps", {1, 2, 3, 4}, {0, 0, 1, 0}, {{101, 100, 103, 101}});
  // Every run reloads all four tables, so the text run starts from the same state as the integer
  // run.
  auto run = [&](bool texts) {
    Load(&ControllerTables::ObjectTableIndex, Table("object", {100, 101, 103}, {0, 0, 0}));
    Load(&ControllerTables::PersonTableIndex, Table("otvl", {5, 1, 2}, {0, 0, 0}));
    Load(&ControllerTables::PersonLinkTableIndex, texts ? as_texts(links) : links);
    Load(&ControllerTables::MapTableIndex, texts ? as_texts(maps) : maps);
    ct_.TableRefreshed("object");
    ControllerLockGuard guard(ct_.Lock);
    return Result{ct_.ObjectPersons, ct_.ObjectPictures,
                  ct_.Tables[static_cast<size_t>(ct_.PersonLinkTableIndex)]->CurrentRow(),
                  ct_.Tables[static_cast<size_t>(ct_.MapTableIndex)]->CurrentRow()};
  };
  const Result ints = run(false), texts = run(true);
  EXPECT_EQ(ints.persons, texts.persons);
  EXPECT_EQ(ints.pictures, texts.pictures);
  EXPECT_EQ(ints.links_row, texts.links_row);
  EXPECT_EQ(ints.maps_row, texts.maps_row);
  EXPECT_THAT(ints.persons[0], ElementsAre(3, 2));  // the deleted link row is left out
  // Object 101 has pictures at physical rows 1 and 4. With physical row 3 deleted, these are view
  // rows 1 and 3.
  EXPECT_THAT(ints.pictures[1], ElementsAre(1, 3));
  // Both readings leave the cursors on the last row of each table: row 5 of the links and row 4 of
  // the maps.
  EXPECT_EQ(ints.links_row, 5);
  EXPECT_EQ(ints.maps_row, 4);
}

TEST_F(ControllerTablesTest, EachNotificationRebuildsOnlyWhatDependsOnIt) {
  LoadAll();
  ct_.TableRefreshed("mesmaps");  // before any "object": the lists stay empty
  {
    ControllerLockGuard guard(ct_.Lock);
    EXPECT_TRUE(ct_.ObjectPictures.empty());
  }
  ct_.TableRefreshed("object");
  {
    ControllerLockGuard guard(ct_.Lock);
    // Record 5 of "mesmaps" is object 101's second picture, and record 2 of "otvls" is its one
    // person link. Deleting them changes the views but not the lists until their own notices
    // arrive.
    ct_.Tables[static_cast<size_t>(ct_.MapTableIndex)]->MarkDeleted(5);
    ct_.Tables[static_cast<size_t>(ct_.MapTableIndex)]->Refresh();
    ct_.Tables[static_cast<size_t>(ct_.PersonLinkTableIndex)]->MarkDeleted(2);
    ct_.Tables[static_cast<size_t>(ct_.PersonLinkTableIndex)]->Refresh();
  }
  ct_.TableRefreshed("otvl");  // rebuilds nothing
  {
    ControllerLockGuard guard(ct_.Lock);
    // The lists still show the deleted rows, because only "otvl" was announced.
    EXPECT_THAT(ct_.ObjectPictures[1], ElementsAre(1, 4));
    EXPECT_THAT(ct_.ObjectPersons[1], ElementsAre(1));
  }
  ct_.TableRefreshed("mesmaps");
  ct_.TableRefreshed("otvls");
  ControllerLockGuard guard(ct_.Lock);
  EXPECT_THAT(ct_.ObjectPictures[1], ElementsAre(1));
  EXPECT_THAT(ct_.ObjectPersons[1], IsEmpty());
}

// The object numbers run from 5 to 2000000000. The lists are cut to kMaxObjectSpan entries from
// MinObjectRecord 5, and object 6 at index 1 still gets its person.
TEST_F(ControllerTablesTest, AbsurdRecordNumbersAreCapped) {
  Load(&ControllerTables::ObjectTableIndex, Table("object", {5, 6, 2000000000}, {0, 0, 0}));
  Load(&ControllerTables::PersonTableIndex, Table("otvl", {1}, {0}));
  Load(&ControllerTables::PersonLinkTableIndex,
       Table("otvls", {1, 2}, {0, 0}, {{6, 2000000000}, {1, 1}}));
  ct_.TableRefreshed("object");
  ControllerLockGuard guard(ct_.Lock);
  EXPECT_EQ(ct_.MinObjectRecord, 5);
  EXPECT_EQ(static_cast<int64_t>(ct_.ObjectPersons.size()), ControllerTables::kMaxObjectSpan);
  EXPECT_EQ(static_cast<int64_t>(ct_.ObjectPictures.size()), ControllerTables::kMaxObjectSpan);
  EXPECT_THAT(ct_.ObjectPersons[1], ElementsAre(1));
}

// The data never changes here, so every read under the Lock must find the same complete lists
// while the writer keeps rebuilding them.
TEST_F(ControllerTablesTest, ReadersUnderLockNeverSeeAHalfRebuild) {
  LoadAll();
  ct_.TableRefreshed("object");
  std::thread writer([this] {
    for (int i = 0; i < 200; ++i) ct_.TableRefreshed(i % 2 ? "object" : "otvls");
  });
  for (int i = 0; i < 200; ++i) {
    ControllerLockGuard guard(ct_.Lock);
    ASSERT_EQ(ct_.ObjectPersons.size(), 4u);
    EXPECT_THAT(ct_.ObjectPersons[0], ElementsAre(3, 3));
  }
  writer.join();
}

}  // namespace
}  // namespace ab
