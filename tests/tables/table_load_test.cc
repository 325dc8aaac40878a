// Loading the raw form (plain and zlib-compressed) and the text form, and refusing bad files.

#include <gtest/gtest.h>

#include <fstream>

#include "table_fixture.h"
#include "tables/conversion_error.h"

namespace ab::test {
namespace {

using ::testing::ElementsAre;

// Builds three rows numbered 7, 8 and 9. The middle row has p_d set to 1, so View() skips it. The
// coded field's middle code 0 has no dictionary entry. Together with n_abs and p_d this gives six
// fields.
TableData Sample() {
  FieldData coded = IntField("c", {1, 0, 2}, 16);
  coded.TextWidth = 12;
  coded.Dictionary = {{1, "one"}, {2, "two"}};
  return MakeTable("otvl", {7, 8, 9}, {0, 1, 0},
                   {TextField("name", 2, 12, {"Ann", "Bob", "Cy"}),
                    TextField("memo", 24, 4, {"x", std::nullopt, "long text"}),
                    RealField("lat", 6, {1.5, 2.5, 3.5}), coded});
}

// Every column of every field, for comparing two loads.
std::vector<std::string> Snapshot(TBaseClient& t) {
  // Each field adds a name:type:present line and then one string per row. Field indexes passed to
  // FieldAtRow start at 1, which is why k + 1 is used.
  std::vector<std::string> out;
  for (size_t k = 0; k < t.Fields.size(); ++k) {
    const FieldGFB& f = *t.Fields[k];
    out.push_back(f.FieldName + ":" + std::to_string(f.FieldType) + ":" +
                  std::to_string(f.Present));
    // Rows run from 1 to RowCount inclusive.
    for (int32_t r = 1; r <= t.RowCount(); ++r)
      out.push_back(AsString(t.FieldAtRow(static_cast<int32_t>(k + 1), r)));
  }
  return out;
}

class TableLoadTest : public TableTest {
 protected:
  std::unique_ptr<TBaseClient> LoadFile(const Bytes& bytes, bool compressed,
                                        const std::string& name = "otvl",
                                        TableLoadResult expect = TableLoadResult::kLoaded) {
    // Compressed selects zlib inflation of the file before the raw image is parsed.
    auto t = Empty(name);
    t->Compressed = compressed;
    auto path = WriteFile("t.dat", bytes);
    EXPECT_EQ(t->LoadFromFile(path), expect);
    return t;
  }
};

TEST_F(TableLoadTest, CompressedAndPlainFilesLoadTheSameTable) {
  Bytes raw = BuildRawTable(Sample());
  auto plain = LoadFile(raw, false);
  // A successful load removes the file it read.
  EXPECT_FALSE(std::filesystem::exists(Dir() / "temp" / "t.dat"));
  auto packed = LoadFile(Compress(raw), true);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "temp" / "t.dat"));
  EXPECT_EQ(Snapshot(*plain), Snapshot(*packed));
  EXPECT_TRUE(packed->Loaded);
  EXPECT_TRUE(packed->DataChanged);
  // Row 2 is hidden by its p_d flag, so only rows 1 and 3 are visible.
  EXPECT_THAT(packed->View(), ElementsAre(1, 3));
  // FieldByNameAt counts positions in View(). Position 2 is row 3, which holds "long text", and
  // the coded field there reads "two".
  EXPECT_EQ(packed->FieldByNameAt("memo", 2)->AsString(), "long text");
  EXPECT_EQ(packed->FieldByNameAt("c", 2)->AsString(), "two");
  EXPECT_EQ(packed->FieldByNameAt("name", 1)->AsString(), "Ann");
}

TEST_F(TableLoadTest, MissingFileChangesNothing) {
  auto t = Empty("otvl");
  // A missing file leaves Loaded false, unlike malformed files, which still set it.
  EXPECT_EQ(t->LoadFromFile("temp/none.dat"), TableLoadResult::kNoFile);
  EXPECT_FALSE(t->Loaded);
}

TEST_F(TableLoadTest, InvalidZlibDataKeepsFileAndLeavesTableUnloaded) {
  Bytes packed = Compress(BuildRawTable(Sample()));
  // Three broken streams are tested: the first half of a valid stream, a zlib header followed by
  // junk, and a valid stream with its checksum flipped.
  Bytes cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 2));
  Bytes garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  Bytes bad_sum = packed;
  bad_sum.back() ^= 0xff;  // the Adler-32 of the stream
  for (const Bytes* bytes : {&cut, &garbage, &bad_sum}) {
    auto t = LoadFile(*bytes, true, "otvl", TableLoadResult::kInflateFailed);
    EXPECT_FALSE(t->Loaded);
    // When inflation fails, the file is kept, whereas a good load deletes it.
    EXPECT_TRUE(std::filesystem::exists(Dir() / "temp" / "t.dat"));
  }
}

TEST_F(TableLoadTest, BadStreamOverALoadedTableLeavesItsColumnsAsTheyWere) {
  auto t = LoadFile(BuildRawTable(Sample()), false);
  std::vector<std::string> before = Snapshot(*t);
  TableData other = Sample();
  // The other table has different n_abs numbers, so any partial overwrite would show up in the
  // snapshot.
  other.Fields[0].Numbers = {70, 80, 90};
  Bytes bad_sum = Compress(BuildRawTable(other));
  bad_sum.back() ^= 0xff;
  t->Compressed = true;
  EXPECT_EQ(t->LoadFromFile(WriteFile("t.dat", bad_sum)), TableLoadResult::kInflateFailed);
  EXPECT_EQ(Snapshot(*t), before);
}

TEST_F(TableLoadTest, NameMismatchLoadsNothingButCountsAsLoaded) {
  // "otvl" in the file does not match the registered "otvls". No field is added, yet the load is
  // flagged as done and changed, and the file is removed.
  auto t = LoadFile(BuildRawTable(Sample()), false, "otvls");
  EXPECT_TRUE(t->Fields.empty());
  EXPECT_TRUE(t->Loaded);
  EXPECT_TRUE(t->DataChanged);
  EXPECT_FALSE(std::filesystem::exists(Dir() / "temp" / "t.dat"));
}

TEST_F(TableLoadTest, StructureOnlyAcceptsNameAsSubstring) {
  struct Case {
    std::string file_name, table;
    bool structure_only, accepted;
  };
  // With StructureOnly set, the file's name must appear inside the table's name, not the other way
  // round. Without it, the names must match exactly. An empty file name is refused.
  const Case cases[] = {{"otvl", "otvls", true, true},
                        {"otvls", "otvl", true, false},
                        {"otvl", "otvls", false, false},
                        {"otvl", "otvl", false, true},
                        {"", "otvl", true, false}};
  for (const Case& c : cases) {
    TableData d = Sample();
    d.Name = c.file_name;
    auto t = Empty(c.table);
    t->StructureOnly = c.structure_only;
    t->LoadRawImage(BuildRawTable(d));
    EXPECT_EQ(!t->Fields.empty(), c.accepted) << c.file_name << " into " << c.table;
    if (c.accepted && c.structure_only) {
      EXPECT_FALSE(t->Fields[0]->Present);  // descriptors only
      // Only descriptors are taken, but the row count still comes from the header: 3.
      EXPECT_EQ(t->RowCount(), 3);
    }
  }
}

TEST_F(TableLoadTest, ZeroRowsAddsFieldsWithoutData) {
  TableData d = Sample();
  d.RowCount = 0;
  auto t = Load(d);
  ASSERT_EQ(t->Fields.size(), 6u);
  EXPECT_TRUE(t->Fields[0]->Present);
  EXPECT_TRUE(t->Fields[0]->Data.Ints.empty());
  // With zero rows, every column is empty, but the coded field's two dictionary strings still
  // load.
  EXPECT_EQ(t->Fields[5]->Data.Strings.size(), 2u);  // the dictionary still comes
  EXPECT_EQ(t->Count(), 0);
  EXPECT_TRUE(t->View().empty());
}

TEST_F(TableLoadTest, DuplicateDescriptorAndPartialBlocks) {
  TableData d = Sample();
  // A second "name" descriptor with width 30 and no block.
  FieldData dup = TextField("name", 2, 30, {});
  dup.Block = false;
  d.Fields.push_back(dup);
  d.Fields[4].Block = false;  // "lat" gets no block
  auto t = Load(d);
  // The duplicate is not added as a seventh field, and the first descriptor's width of 12 is kept.
  ASSERT_EQ(t->Fields.size(), 6u);
  EXPECT_EQ(t->Fields[2]->Width, 12);
  EXPECT_FALSE(t->Fields[4]->Present);
  // A field without a block is not present and reads as 0.
  EXPECT_EQ(t->FieldByNameAt("lat", 1)->AsInteger(), 0);
  EXPECT_EQ(t->FieldByNameAt("name", 2)->AsString(), "Cy");
}

// Offsets into the image of Sample(): header, 6 descriptors, then the first block (n_abs).
constexpr size_t kBlocks = kTableHeaderSize + 6 * kDescriptorSize;

TEST_F(TableLoadTest, MalformedFilesStopAtTheFaultAndNeverReadOutside) {
  const Bytes good = BuildRawTable(Sample());
  // Takes the image by value and overwrites one 32-bit value at the given offset, so each case
  // gets its own copy.
  auto put = [](Bytes b, size_t at, int32_t v) {
    PutI32(b.data() + at, v);
    return b;
  };
  // The second block (p_d) starts after n_abs's descriptor and its 3 x 4 bytes.
  const size_t second = kBlocks + kDescriptorSize + 12;
  struct Case {
    const char* name;
    Bytes bytes;
    size_t fields;       // fields added
    bool first_present;  // n_abs block read before the fault
  };
  // Faults in the header add no field. Descriptors are added one at a time, so a bad second
  // descriptor leaves one field. Block faults leave all six, and n_abs is present only when its
  // block ends before the fault.
  const Case cases[] = {
      {"header cut short", Bytes(good.begin(), good.begin() + 10), 0, false},
      {"negative row count", put(good, kHeaderRowCount, -1), 0, false},
      {"huge row count", put(good, kHeaderRowCount, 0x7fffffff), 0, false},
      {"negative descriptor count", put(good, kHeaderFieldCount, -3), 0, false},
      {"descriptors beyond file", put(good, kHeaderFieldCount, 1000000), 0, false},
      {"negative block count", put(good, kHeaderBlockCount, -1), 0, false},
      {"negative width", put(good, kTableHeaderSize + 21, -4), 0, false},
      {"huge width", put(good, kTableHeaderSize + kDescriptorSize + 21, kMaxFieldWidth + 1), 1,
       false},
      {"huge text width", put(good, kTableHeaderSize + 25, 0x7fffffff), 0, false},
      {"block number zero", put(good, kBlocks, 0), 6, false},
      {"block number too big", put(good, second, 7), 6, true},
      {"fixed width wrong", put(good, second + 21, 4), 6, true},
      {"truncated column", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(second - 5)),
       6, false},
      {"truncated later block", Bytes(good.begin(), good.end() - 3), 6, true},
      {"more blocks than present", put(good, kHeaderBlockCount, 99), 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Empty("otvl");
    EXPECT_EQ(t->LoadRawImage(c.bytes), TableLoadResult::kMalformed);
    EXPECT_EQ(t->Fields.size(), c.fields);
    if (!t->Fields.empty()) {
      EXPECT_EQ(t->Fields[0]->Present, c.first_present);
      EXPECT_EQ(t->Fields[0]->Data.Ints.size(), c.first_present ? 3u : 0u);
    }
    // Loaded is set even when the image is refused.
    EXPECT_TRUE(t->Loaded);
  }
}

TEST_F(TableLoadTest, CompressedCountsBeyondWhatTheStreamCouldHoldAreRefused) {
  // 1M rows of n_abs would need 4 MB; a stream of this size cannot inflate to that.
  Bytes raw = BuildRawTable(MakeTable("otvl", {1}, {0}));
  PutI32(raw.data() + kHeaderRowCount, kMaxRowCount);
  auto t = LoadFile(Compress(raw), true, "otvl", TableLoadResult::kMalformed);
  // The descriptors were added before the counts were refused, so field 0 exists but holds no
  // data.
  EXPECT_FALSE(t->Fields[0]->Present);
  EXPECT_TRUE(t->Loaded);
}

TEST_F(TableLoadTest, SlotBlockWidthMustMatchItsField) {
  TableData d = Sample();
  Bytes b = BuildRawTable(d);
  // Third block ("name", type 2): after n_abs (12 bytes) and p_d (3 bytes) blocks.
  size_t third = kBlocks + 2 * kDescriptorSize + 12 + 3;
  ASSERT_EQ(b[third + 20], 2);
  // This gives a width of 100 where the descriptor says 12.
  PutI32(b.data() + third + 21, 100);
  auto t = Empty("otvl");
  EXPECT_EQ(t->LoadRawImage(b), TableLoadResult::kMalformed);
  EXPECT_FALSE(t->Fields[2]->Present);
  EXPECT_TRUE(t->Fields[1]->Present);
  EXPECT_THAT(t->View(), ElementsAre(1, 3));  // the blocks before the fault were refreshed
}

TEST_F(TableLoadTest, PoolOffsetsOutsideThePoolReadEmpty) {
  TableData d = MakeTable("p", {1, 2}, {0, 0}, {TextField("m", 24, 4, {"ab", "cd"})});
  Bytes b = BuildRawTable(d);
  // The memo block ends with two 4-byte offsets followed by its pool: "ab" and "cd", each with a
  // length byte, which is 6 bytes in all.
  size_t offsets = b.size() - 6 - 8;  // pool of 6 bytes after two offsets
  PutI32(b.data() + offsets + 4, 1000);
  PutI32(b.data() + offsets, 4);  // 'c' read as a length byte of 99: cut at the pool's end
  auto t = Empty("p");
  EXPECT_EQ(t->LoadRawImage(b), TableLoadResult::kLoaded);
  // An offset past the pool reads as an empty text, and the load still succeeds.
  EXPECT_EQ(t->FieldByNameAt("m", 2)->AsString(), "");
  EXPECT_EQ(t->FieldByNameAt("m", 1)->AsString(), "d");
}

TEST_F(TableLoadTest, TextFormFillsTypeOneAndTwentyFourOnly) {
  TableData d =
      MakeTable("otvl", {5, 6}, {0, 0},
                {TextField("memo", 24, 4, {"\"quoted\"", "plain"}), IntField("v", {-3, 12})});
  auto t = Empty("otvl");
  // The file is read as the JSON text form instead of the raw image.
  t->RawFile = false;
  auto path = WriteFile("t.json", BuildTextTable(d));
  EXPECT_EQ(t->LoadFromFile(path), TableLoadResult::kLoaded);
  EXPECT_FALSE(std::filesystem::exists(Dir() / path));
  ASSERT_EQ(t->Fields.size(), 4u);
  EXPECT_EQ(t->RowCount(), 2);
  // The text form fills no n_abs column here, and p_d gets no data either.
  EXPECT_FALSE(t->Fields[0]->Present);
  EXPECT_TRUE(t->View().empty());  // p_d has no data
  // The embedded quotes of "\"quoted\"" are not part of the stored text.
  EXPECT_EQ(t->FieldAtRow(3, 1)->AsString(), "quoted");
  EXPECT_EQ(t->FieldAtRow(4, 2)->AsString(), "12");
  // v reads "12" as a string but 0 as an integer.
  EXPECT_EQ(t->FieldAtRow(4, 2)->AsInteger(), 0);
  EXPECT_TRUE(t->Loaded);
}

TEST_F(TableLoadTest, TextFormRejectsNonNumericStructure) {
  const std::string cases[] = {
      R"({"$c$":"tabledata","tablefields":{"n_abs":"1,x,4,0"},"count":"1","fields":{}})",
      R"({"$c$":"tabledata","tablefields":{"n_abs":"1,1,4"},"count":"1","fields":{}})",
  };
  for (const std::string& text : cases) {
    auto t = Empty("otvl");
    EXPECT_THROW(t->LoadTableData(text), ConversionError) << text;
  }
  // Counts and values that are not numbers are read as 0.
  auto t = Empty("otvl");
  t->LoadTableData(
      R"({"$c$":"tabledata","tablefields":{"n_abs":"1,1,4,0"},"count":"many","fields":{"n_abs":"1"}})");
  EXPECT_EQ(t->RowCount(), 0);
  EXPECT_TRUE(t->Loaded);
  auto u = Empty("otvl");
  // A document with another "$c$" value still marks the table loaded but adds no field.
  u->LoadTableData(R"({"$c$":"other"})");
  EXPECT_TRUE(u->Loaded);
  EXPECT_TRUE(u->Fields.empty());
}

}  // namespace
}  // namespace ab::test
