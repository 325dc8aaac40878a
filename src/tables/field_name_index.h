#pragma once
// The position of the first field of each name in a table's field list, so that a duplicate
// check or a lookup by name costs one hash probe rather than a scan of up to kMaxDescriptors
// fields (a load adds every descriptor, a change record looks up every entry).
//
// The index keeps positions and hashes only and compares names in the field list itself, so a
// stale index can miss but never hands out a field of another name. Rebuilding takes one hash
// per field and no allocation once the slots have grown.
//
// Not thread-safe; the owning table's callers hold the controller's lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ab {

class FieldGFB;
using FieldList = std::vector<std::unique_ptr<FieldGFB>>;

class FieldNameIndex {
 public:
  // Notes every field of the list, first position of each name.
  void Rebuild(const FieldList& fields);
  // Notes fields.back(), just appended; an earlier field of its name keeps the entry.
  void NoteLast(const FieldList& fields);
  // Position of the first noted field of that name, or -1.
  int32_t Find(const FieldList& fields, std::string_view name) const;
  void Clear();
  // Number of fields noted: the list's length when the index covers it.
  size_t Noted() const { return noted_; }

 private:
  struct Slot {
    uint32_t Hash = 0;
    int32_t Position = -1;  // -1: free
  };
  static uint32_t HashOf(std::string_view name);
  // The slot holding the name, or the free slot where it belongs.
  size_t Probe(const FieldList& fields, std::string_view name, uint32_t hash) const;
  void Grow(const FieldList& fields);
  // Enters field i unless an earlier field of its name holds the slot.
  void Note(const FieldList& fields, size_t i);

  std::vector<Slot> slots_;  // open addressing, a power of two long, at most half used
  size_t used_ = 0;
  size_t noted_ = 0;
};

}  // namespace ab
