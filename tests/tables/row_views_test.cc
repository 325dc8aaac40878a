#include <string>

#include "table_fixture.h"

namespace ab {
namespace {

using test::IntField;
using test::MakeTable;
using test::TextField;

// Slot, pool and raw columns, a numeric one, and columns shorter than the table.
TableData Sample() {
  FieldData raw = TextField("raw", 11, 3, {std::string("\x20\x40\x01", 3)});
  return MakeTable("object", {7, 8, 9}, {0, 1, 0},
                   {TextField("slot", 2, 6, {"abc", "", "12345678"}),
                    TextField("pool", 24, 0, {"\xc0\xc1", std::nullopt}), raw,
                    IntField("card", {4000000000, 1, 2}, 8)});
}

// The views give what the positioned accessors give, at every row and field including those
// outside the table, and leave the table's position alone.
class RowViewsTest : public test::TableTest {
 protected:
  void ExpectViewsMatchAccessors(TBaseClient& t) {
    for (int32_t field = 0; field <= t.FieldCount() + 1; ++field) {
      for (int32_t row = -1; row <= t.RowCount() + 1; ++row) {
        const FieldGFB* f = t.FieldAtRow(field, row);
        std::string text = AsString(f);
        Bytes bytes = AsBytes(f);
        t.FieldAtRow(1, 2);
        std::string scratch = "stale";
        EXPECT_EQ(t.TextView(field, row, scratch), text) << "field " << field << " row " << row;
        std::span<const uint8_t> view = t.BytesView(field, row);
        ASSERT_LE(view.size(), bytes.size()) << "field " << field << " row " << row;
        EXPECT_TRUE(std::equal(view.begin(), view.end(), bytes.begin()));
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(view.size()), bytes.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(t.CurrentRow(), 2) << "field " << field << " row " << row;
      }
    }
  }
};

TEST_F(RowViewsTest, RawFormViewsGiveTheAccessorResults) {
  auto t = Load(Sample());
  ExpectViewsMatchAccessors(*t);
}

TEST_F(RowViewsTest, TextFormViewsGiveTheAccessorResults) {
  auto t = Empty("object");
  t->RawFile = false;
  t->LoadTableData(BuildTextTable(Sample()));
  ASSERT_EQ(t->RowCount(), 3);
  ExpectViewsMatchAccessors(*t);
}

// Slot and pool texts point into the column, so a body is built without copying them.
TEST_F(RowViewsTest, StoredTextsAreViewedInPlace) {
  auto t = Load(Sample());
  std::string scratch;
  std::string_view slot = t->TextView(3, 1, scratch);
  std::string_view pool = t->TextView(4, 1, scratch);
  EXPECT_EQ(slot, "abc");
  EXPECT_EQ(pool, "\xc0\xc1");
  EXPECT_TRUE(scratch.empty());
  const auto& slots = t->Fields[2]->Data.Bytes;
  EXPECT_EQ(static_cast<const void*>(slot.data()), static_cast<const void*>(slots.data() + 1));
  EXPECT_EQ(t->TextView(6, 1, scratch), "4000000000");
  EXPECT_EQ(scratch, "4000000000");
}

}  // namespace
}  // namespace ab
