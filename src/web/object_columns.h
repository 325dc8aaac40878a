#pragma once
// The columns the resources read from the replicated tables, by position (1-based, as the
// server's table layouts number them), and the flag bits inside byte-array columns.

#include <cstddef>
#include <cstdint>

#include "web/web_table.h"

namespace ab {

// Field 1 of every table: its record number n_abs.
enum : int32_t { kRecordNumber = 1 };

// "object": the guarded objects.
namespace object_column {
enum : int32_t {
  kUpdated = 4,  // last change of the passport, date-time
  kName = 8,
  // The address in three parts; /GetObjects leaves out the middle one.
  kAddressStart = 9,
  kAddressMiddle = 10,
  kAddressEnd = 12,
  kPhone = 13,
  kType = 21,
  kLongitude = 25,  // 4-byte float
  kLatitude = 26,   // 4-byte float
  kStateFlags = 29,
  kServiceFlags = 139,
  kStateCode = 206,     // the SPI status code is this + 1
  kStateTime = 207,     // raw seconds
  kPassportTime = 208,  // raw seconds
  kSensorId = 209,
  kSensorLocation = 210,
};
}  // namespace object_column

// "otvl": the responsible persons.
namespace person_column {
enum : int32_t { kFullName = 7, kPosition = 8, kHomePhone = 9, kWorkPhone = 10, kMobilePhone = 11 };
}  // namespace person_column

// "mesmaps": the map pictures.
namespace picture_column {
enum : int32_t {
  kFileName = 8,  // in the server's "maps" folder
  kCaption = 9,
};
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
