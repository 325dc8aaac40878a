/*
 * Maps field type codes to per-row byte widths, checks descriptor widths against the limits, and
 * converts a field descriptor to and from its fixed 37-byte layout. Read and Append mirror each
 * other: number, 16-byte name slot, type byte, width, text width, a four-byte gap written as zero
 * and skipped on read, then count. AppendSlotText writes the length-prefixed, zero-padded short
 * text that ReadSlotText parses.
 */
#include "tables/table_format.h"

#include <algorithm>

namespace ab {

int32_t FixedTypeWidth(uint8_t type) {
  switch (type) {
    case kTypeByte:
    case kTypeBool:
    case kTypeCoded16:
      return 1;
    case kTypeWord:
    case kTypeCoded32:
      return 2;
    case kTypeInt:
    case kTypeSingle:
    case kTypeCardinal:
    case kTypeHexInt:
    case kTypePoolText:
    case kTypeSeconds:
      return 4;
    case kTypeDouble:
    case kTypeDate:
    case kTypeInt64:
      return 8;
    case kTypeShortText:
    case kTypeRawBytes:
      return 0;
    default:
      return -1;
  }
}

bool TypeHasColumn(uint8_t type) { return FixedTypeWidth(type) >= 0; }

bool DescriptorWidthsValid(const FieldDescriptor& d) {
  if (d.Width < 0 || d.Width > kMaxFieldWidth || d.TextWidth < 0 || d.TextWidth > kMaxFieldWidth)
    return false;
  if (d.Type == kTypeShortText && d.Width > kMaxShortTextSlot) return false;
  if ((d.Type == kTypeCoded32 || d.Type == kTypeCoded16) && d.TextWidth > kMaxShortTextSlot)
    return false;
  return true;
}

FieldDescriptor FieldDescriptor::Read(const uint8_t* p) {
  FieldDescriptor d;
  d.Number = GetI32(p);
  d.Name = ReadSlotText({p + 4, kFieldNameSlot});
  d.Type = p[20];
  d.Width = GetI32(p + 21);
  d.TextWidth = GetI32(p + 25);
  // Offset 33 follows the four-byte gap at 29 that Append fills with zeros.
  d.Count = GetI32(p + 33);
  return d;
}

void FieldDescriptor::Append(Bytes& out) const {
  AppendI32(out, Number);
  AppendSlotText(out, Name, kFieldNameSlot);
  out.push_back(Type);
  AppendI32(out, Width);
  AppendI32(out, TextWidth);
  AppendI32(out, 0);
  AppendI32(out, Count);
}

void AppendSlotText(Bytes& out, std::string_view text, size_t slot_size) {
  // Without this, slot_size - 1 would wrap around below.
  if (slot_size == 0) return;
  // With a 16-byte slot, a 20-byte text gives n = 15: a length byte, 15 text bytes and no padding;
  // a 3-byte text gives 1 + 3 + 12 zeros.
  size_t n = std::min({text.size(), slot_size - 1, size_t{255}});
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
  out.insert(out.end(), slot_size - 1 - n, 0);
}

}  // namespace ab
