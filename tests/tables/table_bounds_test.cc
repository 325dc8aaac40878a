// Bounds on what a server can make a table hold: the byte budget for growth by change records,
// the short-text slot widths, the number of field descriptors, and lookups by name.

#include <map>
#include <string>
#include <vector>

#include "table_fixture.h"
#include "tables/field_name_index.h"
#include "tables/table_format.h"

namespace ab {
namespace {

using test::IntField;
using test::MakeTable;
using test::TextField;

class TableBoundsTest : public test::TableTest {};

// A header and `count` descriptors (fields "f1", "f2", ... of type 1), no blocks.
Bytes DescriptorsOnly(const std::string& table, int32_t count) {
  Bytes b;
  AppendSlotText(b, table, kTableNameSlot);
  AppendI32(b, 0);
  AppendI32(b, 0);
  AppendI32(b, count);
  b.reserve(b.size() + static_cast<size_t>(count) * kDescriptorSize);
  for (int32_t k = 1; k <= count; ++k) {
    FieldDescriptor d;
    d.Number = k;
    d.Name = "f" + std::to_string(k);
    d.Type = kTypeInt;
    d.Width = 4;
    d.Append(b);
  }
  return b;
}

// n_abs, p_d and a raw-bytes field of the widest width, `rows` rows: each row holds 65,541 bytes.
TableData WideTable(int32_t rows) {
  std::vector<int64_t> numbers, flags;
  for (int32_t r = 1; r <= rows; ++r) {
    numbers.push_back(r);
    flags.push_back(0);
  }
  return MakeTable("otvl", numbers, flags, {TextField("w", kTypeRawBytes, kMaxFieldWidth, {})});
}

// The budget is 4 x the loaded bytes and at least 64 MiB: a 1-row table may grow to 1,023 wide
// rows (67.0 MB) but not to 1,100 (72.1 MB); a 300-row table (19.7 MB loaded, 78.6 MB budget)
// may grow to 1,100 rows but not to 1,300 (85.2 MB).
TEST_F(TableBoundsTest, ChangeRecordsGrowAWideTableOnlyWithinItsBudget) {
  struct Case {
    int32_t loaded;
    int32_t grown;
    bool accepted;
  };
  const Case cases[] = {{1, 1023, true}, {1, 1024, false}, {1, 1100, false},
                        {300, 1100, true}, {300, 1300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loaded) + " -> " + std::to_string(c.grown));
    auto t = Load(WideTable(c.loaded));
    const Bytes record =
        BuildRowChange("otvl", c.grown - 1, c.grown, {{"n_abs", IntValue(c.grown, 4)}});
    EXPECT_EQ(t->ApplyRowChange(c.grown - 1, record), c.accepted);
    const int32_t rows = c.accepted ? c.grown : c.loaded;
    EXPECT_EQ(t->RowCount(), rows);
    EXPECT_EQ(t->Fields[0]->Data.Ints.size(), static_cast<size_t>(rows));
    EXPECT_EQ(t->Fields[2]->Data.Bytes.size(), static_cast<size_t>(rows) * kMaxFieldWidth);
    t->Refresh();
    EXPECT_EQ(t->RowOfNumber(c.grown) != 0, c.accepted);
  }
}

TEST_F(TableBoundsTest, BudgetCountsWhatEarlierRecordsAdded) {
  auto t = Load(WideTable(1));
  // Three steps of 400 rows: the third passes 64 MiB and is dropped whole, its value unstored.
  for (int32_t rows : {401, 801}) {
    ASSERT_TRUE(t->ApplyRowChange(rows - 1, BuildRowChange("otvl", rows - 1, rows,
                                                           {{"n_abs", IntValue(rows, 4)}})));
  }
  EXPECT_FALSE(t->ApplyRowChange(1200, BuildRowChange("otvl", 1200, 1201,
                                                      {{"n_abs", IntValue(1201, 4)}})));
  EXPECT_EQ(t->RowCount(), 801);
  // Changes inside the rows held still apply.
  EXPECT_TRUE(t->ApplyRowChange(0, BuildRowChange("otvl", 0, 801, {{"n_abs", IntValue(7, 4)}})));
  EXPECT_EQ(t->Fields[0]->Data.Ints[0], 7);
}

TEST_F(TableBoundsTest, PoolGrowthCountsAgainstTheBudget) {
  auto t = Load(MakeTable("otvl", {1}, {0}, {TextField("m", kTypePoolText, 0, {"a"})}));
  const auto pool = [](int32_t size) {
    return BuildRowChange("otvl", 0, 1, {{"m", PoolValue(size, 0, "b")}});
  };
  EXPECT_FALSE(t->ApplyRowChange(0, pool(static_cast<int32_t>(kMinTableBudget))));
  EXPECT_EQ(t->Fields[2]->Data.Bytes.size(), 2u);  // "a" as a short text
  EXPECT_TRUE(t->ApplyRowChange(0, pool(1024)));
  EXPECT_EQ(t->Fields[2]->Data.Bytes.size(), 1024u);
  EXPECT_EQ(t->FieldAtRow(3, 1)->AsString(), "b");
}

TEST_F(TableBoundsTest, ShortTextSlotsAreAtMostALengthByteAnd255Characters) {
  struct Case {
    const char* name;
    uint8_t type;
    int32_t width;
    int32_t text_width;
    bool loads;
  };
  const Case cases[] = {
      {"text slot 256", kTypeShortText, 256, 0, true},
      {"text slot 257", kTypeShortText, 257, 0, false},
      {"coded text slot 256", kTypeCoded32, 2, 256, true},
      {"coded text slot 257", kTypeCoded32, 2, 257, false},
      {"byte-coded text slot 257", kTypeCoded16, 1, 257, false},
      {"raw bytes may be wide", kTypeRawBytes, kMaxFieldWidth, 0, true},
      {"text width unused by an integer", kTypeInt, 4, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldData f;
    f.Name = "x";
    f.Type = c.type;
    f.Width = c.width;
    f.TextWidth = c.text_width;
    f.Numbers = {1};
    f.Texts = {"a"};
    auto t = Empty("otvl");
    EXPECT_EQ(t->LoadRawImage(BuildRawTable(MakeTable("otvl", {1}, {0}, {f}))),
              c.loads ? TableLoadResult::kLoaded : TableLoadResult::kMalformed);
    EXPECT_EQ(t->Fields.size(), c.loads ? 3u : 2u);
  }
}

TEST_F(TableBoundsTest, ABlockCannotTurnAWideFieldIntoAShortText) {
  // The descriptor says raw bytes 300 wide; the block says type 2 of the same width.
  TableData d = MakeTable("otvl", {1}, {0}, {TextField("x", kTypeRawBytes, 300, {"a"})});
  Bytes b = BuildRawTable(d);
  const size_t third = kTableHeaderSize + 3 * kDescriptorSize + 2 * kDescriptorSize + 4 + 1;
  ASSERT_EQ(b[third + 20], kTypeRawBytes);
  b[third + 20] = kTypeShortText;
  auto t = Empty("otvl");
  EXPECT_EQ(t->LoadRawImage(b), TableLoadResult::kMalformed);
  EXPECT_EQ(t->Fields[2]->FieldType, kTypeRawBytes);
  EXPECT_FALSE(t->Fields[2]->Present);
}

TEST_F(TableBoundsTest, TextFormTakesAtMostTheDescriptorLimit) {
  std::string fields;
  for (int32_t k = 1; k <= kMaxDescriptors + 5; ++k)
    fields += (k > 1 ? "," : "") + std::string("\"f") + std::to_string(k) + "\":\"" +
              std::to_string(k) + ",1,4,0\"";
  auto t = Empty("otvl");
  t->LoadTableData(R"({"$c$":"tabledata","count":"0","tablefields":{)" + fields +
                   R"(},"fields":{}})");
  EXPECT_EQ(t->Fields.size(), static_cast<size_t>(kMaxDescriptors));
  EXPECT_EQ(t->Fields.back()->FieldName, "f" + std::to_string(kMaxDescriptors));
}

TEST_F(TableBoundsTest, DescriptorCountIsLimitedBeforeAnyIsRead) {
  struct Case {
    int32_t count;
    TableLoadResult result;
    size_t fields;
  };
  // 10^6 descriptors, all present (37 MB): refused from the header, no field added.
  const Case cases[] = {{kMaxDescriptors, TableLoadResult::kLoaded, size_t{kMaxDescriptors}},
                        {kMaxDescriptors + 1, TableLoadResult::kMalformed, 0},
                        {1000000, TableLoadResult::kMalformed, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto t = Empty("otvl");
    EXPECT_EQ(t->LoadRawImage(DescriptorsOnly("otvl", c.count)), c.result);
    EXPECT_EQ(t->Fields.size(), c.fields);
  }
}

TEST_F(TableBoundsTest, LookupsByNameFindTheFirstFieldAfterDirectWrites) {
  auto t = Load(MakeTable("otvl", {1, 2}, {0, 0}, {IntField("a", {5, 6})}));
  // Appended directly: found by a change record without any other call.
  t->Fields.push_back(std::make_unique<FieldGFB>(t.get(), FieldDescriptor{4, "b", 1, 4, 0, 0}));
  t->Fields.back()->Data.Ints = {0, 0};
  t->Fields.back()->Present = true;
  EXPECT_TRUE(t->ApplyRowChange(1, BuildRowChange("otvl", 1, 2, {{"b", IntValue(9, 4)}})));
  EXPECT_EQ(t->FieldAtRow(4, 2)->AsInteger(), 9);

  // Replaced in place and announced by Refresh: the old name is gone, the new one found.
  t->Fields[2] = std::make_unique<FieldGFB>(t.get(), FieldDescriptor{3, "c", 1, 4, 0, 0});
  t->Refresh();
  EXPECT_EQ(t->FieldByName("a"), nullptr);
  EXPECT_EQ(t->FieldByName("c"), t->Fields[2].get());
  EXPECT_FALSE(t->ApplyRowChange(0, BuildRowChange("otvl", 0, 2, {{"a", IntValue(1, 4)}})));

  // A duplicate name: AddField and change records use the first; FieldByName skips an untyped
  // first field for a typed later one.
  t->Fields.push_back(std::make_unique<FieldGFB>(t.get(), FieldDescriptor{5, "c", 3, 1, 0, 0}));
  EXPECT_EQ(t->AddField(FieldDescriptor{6, "c", 1, 4, 0, 0}), 2);
  t->Fields[2]->FieldType = 0;
  t->Refresh();
  EXPECT_EQ(t->FieldByName("c"), t->Fields[4].get());
  EXPECT_EQ(t->FieldByNameAt("c", 1), t->Fields[4].get());
  EXPECT_EQ(t->AddField(FieldDescriptor{6, "c", 1, 4, 0, 0}), 2);
}

// Against a scan for the first position of each name, through growth of the slots, with many
// duplicates, both when noted one by one and when rebuilt.
TEST(FieldNameIndexTest, FindsTheFirstPositionOfEachName) {
  FieldList fields;
  FieldNameIndex noted;
  for (int32_t k = 0; k < 5000; ++k) {
    fields.push_back(std::make_unique<FieldGFB>(
        nullptr, FieldDescriptor{k + 1, "n" + std::to_string((k * 7919) % 3001), 1, 4, 0, 0}));
    noted.NoteLast(fields);
  }
  FieldNameIndex rebuilt;
  rebuilt.Rebuild(fields);
  EXPECT_EQ(noted.Noted(), fields.size());
  std::map<std::string, int32_t> firsts;
  for (size_t i = 0; i < fields.size(); ++i)
    firsts.try_emplace(fields[i]->FieldName, static_cast<int32_t>(i));
  for (int32_t probe = 0; probe < 3100; ++probe) {
    const std::string name = "n" + std::to_string(probe);
    const auto it = firsts.find(name);
    const int32_t first = it == firsts.end() ? -1 : it->second;
    ASSERT_EQ(noted.Find(fields, name), first) << name;
    ASSERT_EQ(rebuilt.Find(fields, name), first) << name;
  }
  EXPECT_EQ(FieldNameIndex().Find(fields, "n1"), -1);
}

}  // namespace
}  // namespace ab
