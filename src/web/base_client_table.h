#pragma once
// WebTable over a replicated table, so the controller can hand its tables to the resources.
// Like the table itself, used only under the controller's Lock.

#include <span>
#include <string>
#include <string_view>

#include "tables/base_client.h"
#include "web/web_table.h"

namespace ab {

class BaseClientTable final : public WebTable {
 public:
  // The table must outlive the adapter.
  explicit BaseClientTable(TBaseClient& table) : table_(table) {}

  int32_t Count() override { return table_.Count(); }
  void SelectViewRow(int32_t view_row) override {
    mode_ = Mode::kView;
    row_ = view_row;
  }
  void SelectPhysicalRow(int32_t row) override {
    mode_ = Mode::kPhysical;
    row_ = row;
  }
  void SetRecordIndex(int32_t view_row) override;

  int32_t AsInteger(int32_t field) override { return ab::AsInteger(Field(field)); }
  std::string AsString(int32_t field) override { return ab::AsString(Field(field)); }
  float AsFloat(int32_t field) override { return ab::AsFloat(Field(field)); }
  double AsDateTime(int32_t field) override { return ab::AsDateTime(Field(field)); }
  uint32_t AsCardinal(int32_t field) override { return ab::AsCardinal(Field(field)); }
  Bytes AsBytes(int32_t field) override { return ab::AsBytes(Field(field)); }
  std::string AsStringByName(std::string_view field_name) override;
  // Texts and bytes are viewed in the table; a selected view or physical row is read without
  // positioning the table.
  std::string_view StringView(int32_t field, std::string& scratch) override;
  void StringViews(std::span<const int32_t> fields, std::span<std::string_view> texts,
                   std::span<std::string> scratch) override;
  uint8_t ByteAt(int32_t field, size_t index) override;

 private:
  enum class Mode { kView, kPhysical, kCursor };
  // The field positioned on the selected row.
  FieldGFB* Field(int32_t number);
  // The physical row a read of the field takes; positions the table first where its own rules
  // apply (cursor mode, a view row outside the view). False for no such field.
  bool ReadRow(int32_t field, int32_t& row);
  // The physical row of a selected view or physical row, read without positioning; false in
  // cursor mode and for a view row outside the view.
  bool SelectedRow(int32_t& row) const;

  TBaseClient& table_;
  Mode mode_ = Mode::kView;
  int32_t row_ = 0;
};

}  // namespace ab
