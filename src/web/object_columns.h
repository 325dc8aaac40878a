#pragma once
// The columns the resources read from the replicated tables, by position (1-based, as the
// server's table layouts number them), and the flag bits inside byte-array columns.

#include <cstddef>
#include <cstdint>

#include "web/web_table.h"

namespace ab {

// Field 1 of every table: its record number n_abs.
inline constexpr int32_t kRecordNumber = 1;

// "object": the guarded objects.
namespace object_column {
inline constexpr int32_t kUpdated = 4;  // last change of the passport, date-time
inline constexpr int32_t kName = 8;
// The address in three parts; /GetObjects leaves out the middle one.
inline constexpr int32_t kAddressStart = 9;
inline constexpr int32_t kAddressMiddle = 10;
inline constexpr int32_t kAddressEnd = 12;
inline constexpr int32_t kPhone = 13;
inline constexpr int32_t kType = 21;
inline constexpr int32_t kLongitude = 25;  // 4-byte float
inline constexpr int32_t kLatitude = 26;   // 4-byte float
inline constexpr int32_t kStateFlags = 29;
inline constexpr int32_t kServiceFlags = 139;
inline constexpr int32_t kStateCode = 206;     // the SPI status code is this + 1
inline constexpr int32_t kStateTime = 207;     // raw seconds
inline constexpr int32_t kPassportTime = 208;  // raw seconds
inline constexpr int32_t kSensorId = 209;
inline constexpr int32_t kSensorLocation = 210;
}  // namespace object_column

// "otvl": the responsible persons.
namespace person_column {
inline constexpr int32_t kFullName = 7;
inline constexpr int32_t kPosition = 8;
inline constexpr int32_t kHomePhone = 9;
inline constexpr int32_t kWorkPhone = 10;
inline constexpr int32_t kMobilePhone = 11;
}  // namespace person_column

// "mesmaps": the map pictures.
namespace picture_column {
inline constexpr int32_t kFileName = 8;  // in the server's "maps" folder
inline constexpr int32_t kCaption = 9;
}  // namespace picture_column

// One bit of a byte-array column.
struct ColumnBit {
  int32_t Field;
  size_t Byte;
  uint8_t Mask;
};

// Only objects with this bit are served to the consumers.
inline constexpr ColumnBit kObjectServed{object_column::kServiceFlags, 0, 0x20};
inline constexpr ColumnBit kObjectNotActive{object_column::kStateFlags, 1, 0x40};

// The bit at the positioned row.
inline bool BitSet(WebTable& table, const ColumnBit& bit) {
  return (table.ByteAt(bit.Field, bit.Byte) & bit.Mask) != 0;
}

}  // namespace ab
