#include "tables/base_client.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tables/conversion_error.h"
#include "tables/table_texts.h"
#include "util/file_names.h"

namespace ab {

TBaseClient::TBaseClient(std::filesystem::path base_dir) : BaseDir_(std::move(base_dir)) {
  std::error_code ec;
  std::filesystem::create_directories(TempDir(BaseDir_), ec);
}

std::filesystem::path TBaseClient::CacheDir() const { return TempDir(BaseDir_) / NameTable; }
std::filesystem::path TBaseClient::ArchiveDir() const { return BaseDir_ / "arh" / NameTable; }

int32_t TBaseClient::AddField(const FieldDescriptor& d) {
  ++ChangeCount_;
  const std::string_view name = std::string_view(d.Name).substr(0, 15);
  const int32_t found = FirstFieldNamed(name);
  if (found >= 0) return found;
  Fields.push_back(std::make_unique<FieldGFB>(this, d));
  Names_.NoteLast(Fields);
  return static_cast<int32_t>(Fields.size() - 1);
}

void TBaseClient::Clear() {
  ++ChangeCount_;
  RowCount_ = 0;
  Count_ = 0;
  LoadedBytes_ = 0;
  Fields.clear();
  Names_.Clear();
}

int32_t TBaseClient::FirstFieldNamed(std::string_view name) const {
  // Fields is public and filled directly by some callers, who call Refresh afterwards: the
  // index is rebuilt when it does not cover every field or after a Refresh.
  if (NamesStale_ || Names_.Noted() != Fields.size()) {
    Names_.Rebuild(Fields);
    NamesStale_ = false;
  }
  return Names_.Find(Fields, name);
}

FieldGFB* TBaseClient::FindField(std::string_view name) const {
  const int32_t pos = FirstFieldNamed(name);
  return pos < 0 ? nullptr : Fields[static_cast<size_t>(pos)].get();
}

FieldGFB* TBaseClient::FirstTypedField(std::string_view name) const {
  const int32_t pos = FirstFieldNamed(name);
  if (pos < 0) return nullptr;
  // Only a duplicate name can put a typed field after an untyped first one.
  for (size_t i = static_cast<size_t>(pos); i < Fields.size(); ++i)
    if (Fields[i]->FieldName == name && Fields[i]->FieldType != 0) return Fields[i].get();
  return nullptr;
}

FieldGFB* TBaseClient::FieldByName(std::string_view name) {
  FieldGFB* f = FirstTypedField(name);
  if (f && !View_.empty()) CurrentRow_ = CursorRow_;
  return f;
}

FieldGFB* TBaseClient::FieldByNameAt(std::string_view name, int32_t view_row) {
  FieldGFB* f = FirstTypedField(name);
  if (f && view_row >= 1 && static_cast<size_t>(view_row) <= View_.size())
    CurrentRow_ = View_[static_cast<size_t>(view_row - 1)];
  return f;
}

FieldGFB* TBaseClient::FieldByNumberAt(int32_t number, int32_t view_row) {
  if (number < 1 || static_cast<size_t>(number) > Fields.size()) return nullptr;
  if (view_row >= 1 && static_cast<size_t>(view_row) <= View_.size())
    CurrentRow_ = View_[static_cast<size_t>(view_row - 1)];
  return Fields[static_cast<size_t>(number - 1)].get();
}

FieldGFB* TBaseClient::FieldAtRow(int32_t number, int32_t row) {
  CurrentRow_ = row;
  if (number < 1 || static_cast<size_t>(number) > Fields.size()) return nullptr;
  return Fields[static_cast<size_t>(number - 1)].get();
}

int32_t TBaseClient::RecordIndex() {
  if (RecordIndex_ == 0) RecordIndex_ = 1;
  return RecordIndex_;
}

void TBaseClient::SetRecordIndex(int32_t n) {
  if (View_.empty()) return;
  if (n < 1) {
    RecordIndex_ = 1;
    CursorRow_ = View_[0];
  } else {
    // A position beyond the view would read outside it; callers pass 1..Count.
    if (static_cast<size_t>(n) > View_.size()) return;
    RecordIndex_ = n;
    CursorRow_ = View_[static_cast<size_t>(n - 1)];
  }
  CurrentRow_ = CursorRow_;
}

int32_t TBaseClient::RowOfNumber(int64_t n) const {
  if (n < NumberMin_ || n > NumberMax_) return 0;
  auto k = static_cast<size_t>(n - NumberMin_);
  return k < NumberIndex_.size() ? NumberIndex_[k] : 0;
}

void TBaseClient::SetSorted(bool v) {
  Sorted_ = v;
  Refresh();
}
void TBaseClient::SetFiltered(bool v) {
  Filtered_ = v;
  Refresh();
}
void TBaseClient::SetMasterTable(TBaseClient* master) {
  MasterTable_ = master;
  Refresh();
}
void TBaseClient::SetMasterField(std::string_view name) {
  MasterField_ = std::string(name);
  Refresh();
}
void TBaseClient::SetSlaveField(std::string_view name) {
  SlaveField_ = std::string(name);
  Refresh();
}

namespace {

enum class Verdict { kNone, kMatch, kMismatch };

template <typename T>
Verdict CompareOrdered(T v, T c, uint8_t op) {
  bool m;
  switch (op) {
    case 0:
      m = v == c;
      break;
    case 1:
      m = v != c;
      break;
    case 2:
      m = v < c;
      break;
    case 3:
      m = v > c;
      break;
    case 4:
      m = v <= c;
      break;
    case 5:
      m = v >= c;
      break;
    default:
      return Verdict::kNone;
  }
  return m ? Verdict::kMatch : Verdict::kMismatch;
}

Verdict CompareText(const std::string& text, const FieldGFB& f) {
  const std::string& c = f.FilterValueText;
  uint8_t op = f.FilterOperator;
  if (op == 0 || op == 1) {
    bool m;
    switch (f.FilterMode) {
      // An empty comparison text is never contained in a text.
      case 0:
        m = !c.empty() && text.find(c) != std::string::npos;
        break;
      case 1:
        m = text.size() >= c.size() && text.compare(text.size() - c.size(), c.size(), c) == 0;
        break;
      case 2:
        m = text.compare(0, c.size(), c) == 0 && text.size() >= c.size();
        break;
      case 3:
        m = text == c;
        break;
      default:
        return Verdict::kNone;
    }
    if (op == 1) m = !m;
    return m ? Verdict::kMatch : Verdict::kMismatch;
  }
  return CompareOrdered<std::string_view>(text, c, op);
}

Verdict Condition(const FieldGFB& f, size_t row0) {
  switch (f.FieldType) {
    case kTypeInt: {
      int32_t v = row0 < f.Data.Ints.size() ? f.Data.Ints[row0] : 0;
      return CompareOrdered(v, f.FilterValueInt, f.FilterOperator);
    }
    case kTypeByte: {
      uint8_t v = row0 < f.Data.Bytes.size() ? f.Data.Bytes[row0] : 0;
      return CompareOrdered(v, f.FilterValueByte, f.FilterOperator);
    }
    case kTypeShortText:
      return CompareText(LowerText(f.SlotText(row0)), f);
    default:
      return Verdict::kNone;
  }
}

}  // namespace

// Smallest and largest record number of the rows taken into the view.
struct TBaseClient::NumberRange {
  int32_t Min = 16777215;
  int32_t Max = 0;
  void Add(int32_t n) {
    Max = std::max(Max, n);
    Min = std::min(Min, n);
  }
};

// The master's value is looked up once per rebuild, at the first row that needs it: the
// lookups are the same for every row.
struct TBaseClient::MasterLink {
  bool LookedUp = false;
  bool Active = false;
  int32_t Value = 0;
};

// Sort keys and the range of integer keys, which are padded to one width before sorting.
struct TBaseClient::SortKeys {
  std::vector<std::pair<std::string, int32_t>> Keys;
  int64_t Min = 1048575;
  int64_t Max = -1048575;
};

void TBaseClient::Refresh() {
  ++ChangeCount_;  // also when there is nothing to rebuild: the caller may have written Fields
  NamesStale_ = true;
  if (Fields.size() < 2 || Fields[1]->Data.Bytes.empty()) return;

  int32_t sort_number = 0;
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (Fields[i]->FieldName == Sort) {
      sort_number = static_cast<int32_t>(i + 1);
      break;
    }
  }
  if (sort_number == 0) Sorted_ = false;

  std::vector<const FieldGFB*> conditions;
  if (Filtered_)
    for (const auto& f : Fields)
      if (f->FilterActive) conditions.push_back(f.get());

  // A row without a p_d byte is not a row: RowCount may run ahead of the columns after a change
  // record that announced more rows than it grew.
  size_t rows = std::min(static_cast<size_t>(std::max(RowCount_, 0)), Fields[1]->Data.Bytes.size());
  NumberRange numbers;
  // Every table of the system takes the plain path: no filter, master or sort.
  const bool plain = conditions.empty() && !MasterTable_ && !Sorted_;
  bool indexed = false;
  if (plain) {
    indexed = CollectPlainView(rows, numbers);
  } else {
    SortKeys keys;
    CollectSelectedView(rows, conditions, sort_number, numbers, keys);
    if (Sorted_) SortView(*Fields[static_cast<size_t>(sort_number - 1)], keys);
  }

  View_.swap(ViewSpare_);
  Count_ = static_cast<int32_t>(View_.size());
  if (!indexed) RebuildNumberIndex(rows, plain, numbers);
  if (Count_ == 0) CurrentRow_ = -1;
  if (OnRefresh) OnRefresh(*this);
}

namespace {

// The plain view's loop, with nothing but locals in it so that it stays in registers; compiled
// twice so that the index test is not made per row. Returns the rows kept.
template <bool kFillIndex>
size_t KeepLiveRows(const uint8_t* flags, size_t rows, const int32_t* ids, size_t id_count,
                    int32_t* out, int32_t* index, int32_t index_min, int32_t index_max,
                    int32_t& number_min, int32_t& number_max) {
  size_t kept = 0;
  int32_t lo = number_min, hi = number_max;
  auto keep = [&](size_t i, int32_t n) {
    hi = std::max(hi, n);
    lo = std::min(lo, n);
    out[kept++] = static_cast<int32_t>(i + 1);
    if constexpr (kFillIndex) {
      if (n >= index_min && n <= index_max)
        index[static_cast<size_t>(n - index_min)] = static_cast<int32_t>(i + 1);
    }
  };
  // Rows beyond a short n_abs column have the number 0.
  const size_t numbered = std::min(rows, id_count);
  for (size_t i = 0; i < numbered; ++i)
    if (!(flags[i] & 1)) keep(i, ids[i]);
  for (size_t i = numbered; i < rows; ++i)
    if (!(flags[i] & 1)) keep(i, 0);
  number_min = lo;
  number_max = hi;
  return kept;
}

}  // namespace

bool TBaseClient::CollectPlainView(size_t rows, NumberRange& numbers) {
  // Built in the previous view's spare array: a rebuild after every change must not allocate.
  // Only growth is zero-filled; every element up to the rows kept is written.
  std::vector<int32_t>& view = ViewSpare_;
  if (view.size() < rows) view.resize(rows);
  const uint8_t* flags = Fields[1]->Data.Bytes.data();
  const int32_t* ids = Fields[0]->Data.Ints.data();
  const size_t id_count = Fields[0]->Data.Ints.size();
  // The record numbers rarely change their range between rebuilds: fill the index for the
  // previous range on the way; it stands when the range turned out the same.
  const bool guessed = !NumberIndex_.empty();
  if (guessed) std::fill(NumberIndex_.begin(), NumberIndex_.end(), 0);
  const int32_t guess_min = NumberMin_, guess_max = NumberMax_;
  size_t kept = guessed ? KeepLiveRows<true>(flags, rows, ids, id_count, view.data(),
                                             NumberIndex_.data(), guess_min, guess_max,
                                             numbers.Min, numbers.Max)
                        : KeepLiveRows<false>(flags, rows, ids, id_count, view.data(), nullptr,
                                              0, 0, numbers.Min, numbers.Max);
  view.resize(kept);
  return guessed && numbers.Min == guess_min && numbers.Max == guess_max;
}

void TBaseClient::CollectSelectedView(size_t rows,
                                      const std::vector<const FieldGFB*>& conditions,
                                      int32_t sort_number, NumberRange& numbers,
                                      SortKeys& keys) {
  std::vector<int32_t>& view = ViewSpare_;
  view.clear();
  view.reserve(rows);
  const auto& flags = Fields[1]->Data.Bytes;
  const FieldGFB& first = *Fields[0];
  const FieldGFB* slave = FindField(SlaveField_);
  MasterLink master;
  for (size_t i = 0; i < rows; ++i) {
    if (flags[i] & 1) continue;
    if (!PassesFilter(conditions, i)) continue;
    if (MasterTable_ && !MatchesMaster(master, slave, i)) continue;
    int32_t r = static_cast<int32_t>(i + 1);
    numbers.Add(i < first.Data.Ints.size() ? first.Data.Ints[i] : 0);
    view.push_back(r);
    if (Sorted_) AddSortKey(sort_number, r, keys);
  }
}

bool TBaseClient::PassesFilter(const std::vector<const FieldGFB*>& conditions,
                               size_t row0) const {
  bool any_match = false, any_mismatch = false, counted = false;
  for (const FieldGFB* f : conditions) {
    Verdict v = Condition(*f, row0);
    if (v == Verdict::kNone) continue;
    counted = true;
    (v == Verdict::kMatch ? any_match : any_mismatch) = true;
  }
  return !(counted && ((FilterOper == 0 && any_mismatch) || (FilterOper == 1 && !any_match)));
}

bool TBaseClient::MatchesMaster(MasterLink& link, const FieldGFB* slave, size_t row0) {
  if (!link.LookedUp) {
    link.LookedUp = true;
    FieldGFB* mf = MasterTable_->FieldByName(MasterField_);
    FieldGFB* sf = FieldByName(SlaveField_);
    link.Active = mf && sf;
    try {
      if (link.Active) link.Value = mf->AsInteger();
    } catch (const ConversionError&) {
      link.Active = false;  // no comparable value: as if the field were missing
    }
  }
  if (!link.Active) return true;
  int32_t v = slave && row0 < slave->Data.Ints.size() ? slave->Data.Ints[row0] : 0;
  return v == link.Value;
}

void TBaseClient::AddSortKey(int32_t sort_number, int32_t row, SortKeys& keys) {
  FieldGFB* f = FieldAtRow(sort_number, row);
  if (f->FieldType == kTypeInt) {
    int32_t v = f->AsInteger();
    keys.Min = std::min<int64_t>(keys.Min, v);
    keys.Max = std::max<int64_t>(keys.Max, v);
    keys.Keys.emplace_back(std::to_string(v), row);
  } else {
    keys.Keys.emplace_back(f->AsString(), row);
  }
}

void TBaseClient::SortView(const FieldGFB& sort_field, SortKeys& keys) {
  if (sort_field.FieldType != kTypeCoded32 && sort_field.FieldType != kTypeShortText) {
    size_t w = std::max(std::to_string(keys.Min).size(), std::to_string(keys.Max).size());
    for (auto& k : keys.Keys)
      if (k.first.size() < w) k.first.insert(0, w - k.first.size(), '0');
  }
  std::stable_sort(keys.Keys.begin(), keys.Keys.end(),
                   [](const auto& a, const auto& b) { return CollateLess(a.first, b.first); });
  for (size_t k = 0; k < keys.Keys.size(); ++k) ViewSpare_[k] = keys.Keys[k].second;
}

void TBaseClient::RebuildNumberIndex(size_t rows, bool plain, const NumberRange& numbers) {
  int32_t number_min = numbers.Min == 16777215 ? 0 : numbers.Min;
  int32_t number_max = numbers.Max;
  int64_t span = int64_t{number_max} - number_min + 1;
  if (span > kMaxNumberIndexSpan) {
    // Record numbers outside the 24-bit range would make the index gigabytes: no index then,
    // and RowOfNumber finds nothing rather than running out of memory.
    NumberMin_ = 0;
    NumberMax_ = -1;
    NumberIndex_.clear();
    return;
  }
  NumberMin_ = number_min;
  NumberMax_ = number_max;
  NumberIndex_.assign(static_cast<size_t>(span), 0);
  int32_t* index = NumberIndex_.data();
  const int32_t* ids = Fields[0]->Data.Ints.data();
  const size_t id_count = Fields[0]->Data.Ints.size();
  auto enter = [&](size_t i) {
    int32_t n = i < id_count ? ids[i] : 0;
    if (n >= number_min && n <= number_max)
      index[static_cast<size_t>(n - number_min)] = static_cast<int32_t>(i + 1);
  };
  if (plain) {
    // The view holds exactly the non-deleted rows, ascending.
    for (int32_t r : View_) enter(static_cast<size_t>(r - 1));
  } else {
    const auto& flags = Fields[1]->Data.Bytes;
    for (size_t i = 0; i < rows; ++i)
      if (!(flags[i] & 1)) enter(i);
  }
}

namespace {

bool HasMember(std::string_view object, std::string_view name) {
  std::string key = "\"" + std::string(name) + "\":";
  return object.find(key) != std::string_view::npos;
}

}  // namespace

int32_t AddTable(TBaseC& tables, const std::filesystem::path& base_dir, std::string_view name,
                 std::string_view field_list, std::string_view filter, bool cache, bool archive) {
  size_t index = tables.size();
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i]->NameTable == name) {
      index = i;
      break;
    }
  }
  if (index == tables.size()) {
    auto t = std::make_unique<TBaseClient>(base_dir);
    t->ComponentName = "base" + std::to_string(index);
    t->NameTable = std::string(name);
    tables.push_back(std::move(t));
  }
  TBaseClient& t = *tables[index];
  t.Loaded = false;
  t.ExpectedFile.clear();
  t.CacheEnabled = cache;
  t.ArchiveEnabled = archive;
  std::error_code ec;
  if (cache) std::filesystem::create_directories(t.CacheDir(), ec);
  if (archive) std::filesystem::create_directories(t.ArchiveDir(), ec);

  t.FieldsRequest.clear();
  if (!field_list.empty() && field_list != "*") {
    std::string members;
    size_t start = 0;
    for (;;) {
      size_t comma = field_list.find(',', start);
      std::string_view part = field_list.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!members.empty()) members += ',';
      members += "\"" + std::string(part) + "\":\"1\"";
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    std::string object = "{" + members + "}";
    if (!HasMember(object, "p_d")) object.insert(1, "\"p_d\":\"1\",");
    if (!HasMember(object, "n_abs")) object.insert(1, "\"n_abs\":\"1\",");
    t.FieldsRequest = std::move(object);
  }
  t.FilterRequest = "{" + std::string(filter) + "}";
  t.RequestBuilt = false;
  return static_cast<int32_t>(index);
}

}  // namespace ab
