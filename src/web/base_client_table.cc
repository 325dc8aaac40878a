/*
 * Adapts TBaseClient to WebTable by remembering which row was selected and how: a view row, a
 * physical row, or the table's own record index (cursor mode). Field and AsStringByName position
 * the table's field on that row for the typed accessors. StringView, StringViews and ByteAt
 * resolve the physical row through SelectedRow and read texts or bytes without moving the table
 * when they can.
 */
#include "web/base_client_table.h"

namespace ab {

void BaseClientTable::SetRecordIndex(int32_t view_row) {
  table_.SetRecordIndex(view_row);
  // After this, reads follow the table's RecordIndex rather than row_.
  mode_ = Mode::kCursor;
}

FieldGFB* BaseClientTable::Field(int32_t number) {
  switch (mode_) {
    case Mode::kView:
      return table_.FieldByNumberAt(number, row_);
    case Mode::kPhysical:
      // Field numbers below 1 give nullptr in physical mode without asking the table.
      return number >= 1 ? table_.FieldAtRow(number, row_) : nullptr;
    case Mode::kCursor:
      return table_.FieldByNumberAt(number, table_.RecordIndex());
  }
  return nullptr;
}

std::string BaseClientTable::AsStringByName(std::string_view field_name) {
  switch (mode_) {
    case Mode::kView:
      return ab::AsString(table_.FieldByNameAt(field_name, row_));
    case Mode::kPhysical:
      // Positions the table on row_ through field 1; the name lookup is then made at index 0.
      table_.FieldAtRow(1, row_);
      return ab::AsString(table_.FieldByNameAt(field_name, 0));
    case Mode::kCursor:
      return ab::AsString(table_.FieldByNameAt(field_name, table_.RecordIndex()));
  }
  return {};
}

bool BaseClientTable::SelectedRow(int32_t& row) const {
  // A physical row is returned as given, with no range check here.
  if (mode_ == Mode::kPhysical) {
    row = row_;
    return true;
  }
  const std::vector<int32_t>& view = table_.View();
  // View rows are 1-based: row_ 1 maps to view[0]. Row 0, a row past the view's end, or cursor
  // mode gives false.
  if (mode_ != Mode::kView || row_ < 1 || static_cast<size_t>(row_) > view.size()) return false;
  row = view[static_cast<size_t>(row_ - 1)];
  return true;
}

bool BaseClientTable::ReadRow(int32_t field, int32_t& row) {
  if (field < 1 || field > table_.FieldCount()) {
    Field(field);  // positions as the accessors would, though nothing is read
    return false;
  }
  if (SelectedRow(row)) return true;
  Field(field);
  // In cursor mode, or with a view row outside the view, Field positions the table, and CurrentRow
  // reports where it landed.
  row = table_.CurrentRow();
  return true;
}

std::string_view BaseClientTable::StringView(int32_t field, std::string& scratch) {
  int32_t row = 0;
  return ReadRow(field, row) ? table_.TextView(field, row, scratch) : std::string_view();
}

void BaseClientTable::StringViews(std::span<const int32_t> fields,
                                  std::span<std::string_view> texts,
                                  std::span<std::string> scratch) {
  int32_t row = 0;
  // Without a selected row, the base class reads each field in turn.
  if (!SelectedRow(row)) return WebTable::StringViews(fields, texts, scratch);
  // Every field of the selected row: the row is located once.
  for (size_t i = 0; i < fields.size(); ++i) {
    // An unknown field still goes through Field, which positions the table as the accessors would,
    // before TextView is asked for it.
    if (fields[i] < 1 || fields[i] > table_.FieldCount()) Field(fields[i]);
    texts[i] = table_.TextView(fields[i], row, scratch[i]);
  }
}

uint8_t BaseClientTable::ByteAt(int32_t field, size_t index) {
  int32_t row = 0;
  if (!ReadRow(field, row)) return 0;
  std::span<const uint8_t> bytes = table_.BytesView(field, row);
  // An index past the bytes, like an unknown field, reads as 0.
  return index < bytes.size() ? bytes[index] : 0;
}

}  // namespace ab
