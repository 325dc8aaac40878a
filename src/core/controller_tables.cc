#include "core/controller_tables.h"

#include <algorithm>
#include <utility>

#include "tables/conversion_error.h"

namespace ab {

namespace {

// Field of a view row as an integer; a text that is no number skips the row instead of leaving
// the lists half rebuilt.
bool IntegerAt(TBaseClient& t, int32_t field, int32_t view_row, int32_t& out) {
  try {
    out = AsInteger(t.FieldByNumberAt(field, view_row));
    return true;
  } catch (const ConversionError&) {
    return false;
  }
}

// The values of a field for every view row, read straight from its integer column: the lists
// are rebuilt on every change of the tables they come from, and positioning plus a typed read
// per row cost ten times the walk. Empty when the field is no plain integer column or the view
// is not the whole count; the caller then reads row by row.
std::vector<int32_t> ViewIntegers(const TBaseClient& t, int32_t field) {
  std::vector<int32_t> out;
  if (field < 1 || static_cast<size_t>(field) > t.Fields.size()) return out;
  const FieldGFB& f = *t.Fields[static_cast<size_t>(field - 1)];
  const auto& view = t.View();
  if (f.FieldType != kTypeInt || t.Count() < 0 || view.size() != static_cast<size_t>(t.Count()))
    return out;
  out.resize(view.size(), 0);
  if (!f.Present) return out;  // AsInteger reads 0 then
  const auto& ints = f.Data.Ints;
  for (size_t i = 0; i < view.size(); ++i) {
    size_t row0 = static_cast<size_t>(view[i]) - 1;  // view rows are 1-based and positive
    out[i] = row0 < ints.size() ? ints[row0] : 0;
  }
  return out;
}

// Where the row-by-row reading leaves the cursor: on the last view row.
void PositionOnLast(TBaseClient& t, int32_t field) {
  if (t.Count() > 0) t.FieldByNumberAt(field, t.Count());
}

}  // namespace

ControllerTables::ControllerTables(std::filesystem::path base_dir)
    : base_dir_(std::move(base_dir)) {}

void ControllerTables::RegisterTables() {
  ControllerLockGuard guard(Lock);
  MapTableIndex = AddTable(Tables, base_dir_, "mesmaps", "", "", false, false);
  PersonTableIndex = AddTable(Tables, base_dir_, "otvl", "", "", false, false);
  PersonLinkTableIndex = AddTable(Tables, base_dir_, "otvls", "", "", false, false);
  ObjectTableIndex = AddTable(Tables, base_dir_, "object", "", "", false, false);
}

TBaseClient* ControllerTables::Table(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Tables.size()) return nullptr;
  return Tables[static_cast<size_t>(index)].get();
}

void ControllerTables::TableRefreshed(std::string_view name) {
  ControllerLockGuard guard(Lock);
  if (name == "mesmaps") {
    RebuildPictureLists();
  } else if (name == "otvls") {
    RebuildPersonLists();
  } else if (name == "object") {
    RebuildObjectIndex();
  }
}

void ControllerTables::RebuildObjectIndex() {
  int64_t lo = 16777215, hi = 0;
  if (TBaseClient* objects = Table(ObjectTableIndex); objects && !objects->Fields.empty()) {
    // Every physical row counts, deleted ones too.
    const auto& numbers = objects->Fields[0]->Data.Ints;
    size_t rows = std::min(static_cast<size_t>(std::max(objects->RowCount(), 0)), numbers.size());
    for (size_t i = 0; i < rows; ++i) {
      lo = std::min<int64_t>(lo, numbers[i]);
      hi = std::max<int64_t>(hi, numbers[i]);
    }
  }
  if (lo == 16777215) lo = 0;
  int64_t span = std::clamp<int64_t>(hi - lo + 1, 1, kMaxObjectSpan);
  // Resized, not rebuilt: each entry keeps its capacity, so that a change of one object does not
  // pay a fresh allocation for every list (the rebuilds below empty every entry first).
  ObjectPersons.resize(static_cast<size_t>(span));
  ObjectPictures.resize(static_cast<size_t>(span));
  MinObjectRecord = static_cast<int32_t>(lo);
  RebuildPersonLists();
  RebuildPictureLists();
}

void ControllerTables::RebuildPersonLists() {
  for (auto& entry : ObjectPersons) entry.clear();
  TBaseClient* links = Table(PersonLinkTableIndex);
  TBaseClient* persons = Table(PersonTableIndex);
  if (!links || !persons) {
    ++ListsVersion;
    return;
  }
  const std::vector<int32_t> objects = ViewIntegers(*links, 7);
  const std::vector<int32_t> people = ViewIntegers(*links, 8);
  const bool direct = links->Count() > 0 && !objects.empty() && !people.empty();
  if (direct) PositionOnLast(*links, 8);
  for (int32_t i = 1; i <= links->Count(); ++i) {
    int32_t object = 0, p = 0;
    if (direct) {
      object = objects[static_cast<size_t>(i - 1)];
      p = people[static_cast<size_t>(i - 1)];
    } else if (!IntegerAt(*links, 7, i, object) || !IntegerAt(*links, 8, i, p)) {
      continue;
    }
    int64_t k = int64_t{object} - MinObjectRecord;
    if (p < 1 || k < 0 || k >= static_cast<int64_t>(ObjectPersons.size())) continue;
    int32_t r = persons->RowOfNumber(p);
    if (r != 0) ObjectPersons[static_cast<size_t>(k)].push_back(r);
  }
  ++ListsVersion;
}

void ControllerTables::RebuildPictureLists() {
  for (auto& entry : ObjectPictures) entry.clear();
  TBaseClient* maps = Table(MapTableIndex);
  if (!maps) {
    ++ListsVersion;
    return;
  }
  const std::vector<int32_t> objects = ViewIntegers(*maps, 7);
  const bool direct = maps->Count() > 0 && !objects.empty();
  if (direct) PositionOnLast(*maps, 7);
  for (int32_t i = 1; i <= maps->Count(); ++i) {
    int32_t object = 0;
    if (direct) {
      object = objects[static_cast<size_t>(i - 1)];
    } else if (!IntegerAt(*maps, 7, i, object)) {
      continue;
    }
    int64_t k = int64_t{object} - MinObjectRecord;
    if (k >= 0 && k < static_cast<int64_t>(ObjectPictures.size()))
      ObjectPictures[static_cast<size_t>(k)].push_back(i);
  }
  ++ListsVersion;
}

}  // namespace ab
