// Row changes and deletions on a loaded table with every column type. The input is a sequence
// of operations: a tag byte (bit 0: deletion rather than change; bit 1: rebuild the view after
// it), then for a change an int8 row, a length byte and that many record bytes; for a deletion
// an int8 record number. Afterwards every value of the rows the operations named is read.
//
// The table file and the table object are made once per process; each input reloads the table
// from the image, which puts back every column, count and the view.

#include <algorithm>
#include <set>
#include <string>

#include "sample_table.h"
#include "tables/base_client.h"
#include "tables/conversion_error.h"

namespace {

// A rebuild fills a record-number index spanning the smallest to the largest number, up to
// 2^24 entries (64 MB) for numbers the server may send. Spans above 2^16 run the same code with
// larger numbers and would take most of the fuzzing time, so such inputs are not rebuilt.
bool SmallNumberSpan(const ab::TBaseClient& t) {
  if (t.Fields.empty()) return true;
  const auto& numbers = t.Fields[0]->Data.Ints;
  if (numbers.empty()) return true;
  const auto [lo, hi] = std::minmax_element(numbers.begin(), numbers.end());
  return int64_t{*hi} - int64_t{*lo} <= (int64_t{1} << 16);
}

ab::TBaseClient& Table() {
  static ab::TBaseClient table(std::filesystem::temp_directory_path());
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ab::Bytes image = ab::BuildRawTable(ab::fuzz::SampleTable());
  ab::TBaseClient& t = Table();
  t.NameTable = "object";
  // Growth past 1 MiB is refused: the budget's edge is reached without filling 64 MiB pools.
  t.MinGrowthBudget = size_t{1} << 20;
  t.Clear();
  t.LoadRawImage(image);
  // Physical rows worth reading: the edges and each row an operation named, with its neighbours.
  std::set<int32_t> rows = {-1, 0, 1, 2, 3, 4};
  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t tag = data[at++];
    int32_t value = static_cast<int8_t>(data[at++]);
    if (tag & 1) {
      t.MarkDeleted(value);
    } else {
      if (at >= size) break;
      size_t want = data[at++];
      size_t len = std::min(want, size - at);
      t.ApplyRowChange(value, {data + at, len});
      at += len;
      for (int32_t r = value; r <= value + 2; ++r) rows.insert(r);
    }
    if ((tag & 2) && SmallNumberSpan(t)) t.Refresh();
  }
  rows.insert(t.RowCount());
  rows.insert(t.RowCount() + 1);
  for (int32_t k = 1; k <= static_cast<int32_t>(t.Fields.size()); ++k) {
    for (int32_t r : rows) {
      ab::FieldGFB* f = t.FieldAtRow(k, r);
      (void)f->AsString();
      (void)f->AsBytes();
      (void)f->AsDateTime();
      try {
        (void)f->AsInteger();
        (void)f->AsFloat();
      } catch (const ab::ConversionError&) {
      }
    }
  }
  for (int32_t v = 0; v <= std::min(t.Count(), 8) + 1; ++v)
    (void)ab::AsString(t.FieldByNumberAt(1, v));
  return 0;
}
