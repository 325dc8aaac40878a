/*
 * Reads one column's value at a table row as an integer, text, float, date-time, cardinal or
 * bytes. Each *At method turns the 1-based row into an index and switches on FieldType to the
 * Stru_Data array of that type. It falls back to 0 or empty when the field is not Present, the row
 * is below 1, the type is unhandled or the column ends early. The As* members pass the owner's
 * CurrentRow through Row(), and the free As* functions add a null check.
 */
#include "tables/field_gfb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tables/base_client.h"
#include "tables/conversion_error.h"
#include "tables/table_texts.h"

namespace ab {

namespace {

// Reading past the end gives a value-initialized element, which is how a column shorter than the
// table yields 0.
template <typename V>
typename V::value_type At(const V& v, size_t i) {
  return i < v.size() ? v[i] : typename V::value_type{};
}

// Float to int32 toward zero; NaN gives 0 and out-of-range values saturate instead of being
// undefined.
int32_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  // Example: 3e9 gives INT32_MAX and -5e9 gives INT32_MIN; only values strictly between the limits
  // reach the cast, where -7.9 truncates to -7.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// The name keeps at most its first 15 characters, and the column arrays take the owner's arena
// allocator when there is an owner, the heap otherwise.
FieldGFB::FieldGFB(TBaseClient* owner, const FieldDescriptor& d)
    : Owner(owner),
      FieldNumber(d.Number),
      FieldName(d.Name.substr(0, 15)),
      FieldType(d.Type),
      Width(d.Width),
      Data(owner ? ColumnAllocator<uint8_t>(owner->ColumnMemory()) : ColumnAllocator<uint8_t>()),
      TextWidth(d.TextWidth) {}

void FieldGFB::SetFilterText(std::string_view text) {
  FilterText = std::string(text);
  FilterActive = !FilterText.empty();
}

// Without an owner the row is 0, for which IntegerAt, FloatAt, DateTimeAt and CardinalAt give 0.
int32_t FieldGFB::Row() const { return Owner ? Owner->CurrentRow_ : 0; }


size_t FieldGFB::RowBytes() const {
  int32_t w = FixedTypeWidth(FieldType);
  // A zero from FixedTypeWidth takes the field's Width instead; a negative width of either kind
  // gives 0.
  if (w == 0) return Width > 0 ? static_cast<size_t>(Width) : 0;
  return w > 0 ? static_cast<size_t>(w) : 0;
}

std::string FieldGFB::CodedText(uint32_t code) const {
  if (code == 0) return {};
  // Keys are searched linearly and the first equal key wins; its text is the Strings entry at the
  // same index, empty if Strings is shorter.
  if (FieldType == kTypeCoded32) {
    for (size_t i = 0; i < Data.Cardinals.size(); ++i)
      if (Data.Cardinals[i] == code) return At(Data.Strings, i);
  } else {
    for (size_t i = 0; i < Data.Words.size(); ++i)
      if (Data.Words[i] == code) return At(Data.Strings, i);
  }
  return {};
}

int32_t FieldGFB::IntegerAt(int32_t r) const {
  if (!Present || r < 1) return 0;
  size_t i = static_cast<size_t>(r - 1);
  const Stru_Data& d = Data;
  switch (FieldType) {
    case kTypeInt:
      return At(d.Ints, i);
    case kTypeShortText:
      // An unparsable short text gives 0 here, while FloatAt throws for it.
      return ParseInt32(SlotText(i)).value_or(0);
    case kTypeByte:
      return At(d.Bytes, i);
    case kTypeBool:
      return At(d.Bools, i) ? 1 : 0;
    case kTypeWord:
      return At(d.Words, i);
    case kTypeSingle:
      return Truncate(At(d.Singles, i));
    case kTypeDouble:
      return Truncate(At(d.Doubles, i));
    case kTypeCardinal:
      // Cardinals above INT32_MAX wrap around: 4294967295 becomes -1.
      return static_cast<int32_t>(At(d.Cardinals, i));
    case kTypeDate:
      return Truncate(At(d.Dates, i));
    // Coded types give the stored code, not its dictionary text.
    case kTypeCoded32:
      return At(d.Words, i);
    case kTypeCoded16:
      return At(d.Bytes, i);
    case kTypePoolText: {
      std::string text = PoolText(i);
      // Only a non-empty text that is not a number throws.
      if (text.empty()) return 0;
      auto v = ParseInt32(text);
      if (!v) throw ConversionError(text);
      return *v;
    }
    default:
      return 0;
  }
}

std::string FieldGFB::StringAt(int32_t r) const {
  if (!TBaseClient::Readable(*this, r)) return std::string(kRecordNotFound);
  size_t i = static_cast<size_t>(r - 1);
  const Stru_Data& d = Data;
  switch (FieldType) {
    case kTypeInt:
      return i < d.Ints.size() ? std::to_string(d.Ints[i]) : std::string();
    case kTypeShortText:
      return SlotText(i);
    case kTypeByte:
      return i < d.Bytes.size() ? std::to_string(d.Bytes[i]) : std::string();
    case kTypeBool:
      return i < d.Bools.size() ? (d.Bools[i] ? "T" : "F") : std::string();
    case kTypeWord:
      return i < d.Words.size() ? std::to_string(d.Words[i]) : std::string();
    case kTypeSingle:
      return i < d.Singles.size() ? FloatText(d.Singles[i]) : std::string();
    case kTypeDouble:
      return i < d.Doubles.size() ? FloatText(d.Doubles[i]) : std::string();
    case kTypeCardinal:
      if (i >= d.Cardinals.size()) return {};
      // A cardinal field named r_dt is shown as seconds text, like kTypeSeconds.
      return FieldName == "r_dt" ? SecondsText(d.Cardinals[i]) : std::to_string(d.Cardinals[i]);
    case kTypeDate:
      // A date of 0 or below is shown as empty text.
      return i < d.Dates.size() && d.Dates[i] > 0 ? DateTimeText(d.Dates[i]) : std::string();
    case kTypeRawBytes: {
      size_t w = Width > 0 ? static_cast<size_t>(Width) : 0;
      // Example: Width 3 with bytes 1, 20, 255 gives "1 20 255 " with its trailing space; a row
      // not wholly inside the column gives empty text.
      if (w == 0 || i >= d.Bytes.size() / w) return {};
      std::string out;
      for (size_t k = 0; k < w; ++k) {
        out += std::to_string(d.Bytes[i * w + k]);
        out += ' ';
      }
      return out;
    }
    case kTypeInt64:
      return i < d.Int64s.size() ? std::to_string(d.Int64s[i]) : std::string();
    case kTypeCoded32:
      return i < d.Words.size() ? CodedText(d.Words[i]) : std::string();
    case kTypeCoded16:
      return i < d.Bytes.size() ? CodedText(d.Bytes[i]) : std::string();
    case kTypeHexInt: {
      if (i >= d.Ints.size()) return {};
      char buf[16];
      // At least four uppercase hex digits of the value taken as unsigned: 255 gives 00FF and -1
      // gives FFFFFFFF, which fits the buffer.
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(d.Ints[i]));
      return buf;
    }
    case kTypePoolText:
      return PoolText(i);
    case kTypeSeconds:
      return i < d.Cardinals.size() ? SecondsText(d.Cardinals[i]) : std::string();
    default:
      return {};
  }
}

float FieldGFB::FloatAt(int32_t r) const {
  if (!Present || r < 1) return 0;
  size_t i = static_cast<size_t>(r - 1);
  const Stru_Data& d = Data;
  switch (FieldType) {
    case kTypeInt:
      return static_cast<float>(At(d.Ints, i));
    case kTypeShortText: {
      // Rows beyond the last whole slot give 0 before any parsing, so only a text inside the
      // column can throw.
      if (Width <= 0 || i >= d.Bytes.size() / static_cast<size_t>(Width)) return 0;
      std::string text = SlotText(i);
      auto v = ParseDecimal(text);
      if (!v) throw ConversionError(text);
      return static_cast<float>(*v);
    }
    case kTypeByte:
      return At(d.Bytes, i);
    case kTypeBool:
      return At(d.Bools, i) ? 1.0f : 0.0f;
    case kTypeWord:
      return At(d.Words, i);
    case kTypeSingle:
      return At(d.Singles, i);
    case kTypeDouble:
      return static_cast<float>(At(d.Doubles, i));
    case kTypeCardinal:
      return static_cast<float>(At(d.Cardinals, i));
    // All other types, dates and pool texts among them, give 0.
    default:
      return 0;
  }
}

double FieldGFB::DateTimeAt(int32_t r) const {
  if (!Present || r < 1) return 0;
  size_t i = static_cast<size_t>(r - 1);
  switch (FieldType) {
    case kTypeCardinal:
    case kTypeSeconds:
      // Stored seconds go through SecondsToDateTime; dates are returned as stored.
      return i < Data.Cardinals.size() ? SecondsToDateTime(Data.Cardinals[i]) : 0;
    case kTypeDate:
      return At(Data.Dates, i);
    default:
      return 0;
  }
}

uint32_t FieldGFB::CardinalAt(int32_t r) const {
  // Only kTypeCardinal is read: a kTypeSeconds field gives 0 here though its values are in
  // Cardinals too.
  if (!Present || r < 1 || FieldType != kTypeCardinal) return 0;
  return At(Data.Cardinals, static_cast<size_t>(r - 1));
}

std::vector<uint8_t> FieldGFB::AsBytes() const {
  // The result always has Width bytes, zero-filled. The raw view, at most Width long, is copied to
  // its front, so a non-raw type, an unreadable row or a column ending early leaves zeros.
  std::vector<uint8_t> out(Width > 0 ? static_cast<size_t>(Width) : 0, 0);
  int32_t r = Row();
  std::span<const uint8_t> v;
  if (TBaseClient::Readable(*this, r)) v = RawView(static_cast<size_t>(r - 1));
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Null stands for no lookup result and gives the empty value of each type.
int32_t AsInteger(const FieldGFB* f) { return f ? f->AsInteger() : 0; }
std::string AsString(const FieldGFB* f) { return f ? f->AsString() : std::string(); }
float AsFloat(const FieldGFB* f) { return f ? f->AsFloat() : 0.0f; }
double AsDateTime(const FieldGFB* f) { return f ? f->AsDateTime() : 0.0; }
uint32_t AsCardinal(const FieldGFB* f) { return f ? f->AsCardinal() : 0; }
std::vector<uint8_t> AsBytes(const FieldGFB* f) {
  return f ? f->AsBytes() : std::vector<uint8_t>();
}

}  // namespace ab
