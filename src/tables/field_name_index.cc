/*
 * Maps each field name to the position of its first field in a table's field list, using open
 * addressing with linear probing over a power-of-two slot array. A slot keeps only the name's hash
 * and a position, and Probe compares the name against the list itself. NoteLast grows the array
 * before it would pass half full, Rebuild sizes it once for the whole list, and Find probes
 * without changing anything. used_ counts filled slots; noted_ counts every field offered,
 * duplicates included.
 */
#include "tables/field_name_index.h"

#include <algorithm>
#include <functional>

#include "tables/field_gfb.h"

namespace ab {

uint32_t FieldNameIndex::HashOf(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

size_t FieldNameIndex::Probe(const FieldList& fields, std::string_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  // The scan always ends, because at most half the slots are used and a free slot is always
  // reached.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.Position < 0) return i;
    // A position past the list's end is skipped, so a stale slot cannot index out of range.
    if (s.Hash == hash && static_cast<size_t>(s.Position) < fields.size() &&
        fields[static_cast<size_t>(s.Position)]->FieldName == name)
      return i;
  }
}

void FieldNameIndex::Note(const FieldList& fields, size_t i) {
  const std::string_view name = fields[i]->FieldName;
  const uint32_t hash = HashOf(name);
  Slot& s = slots_[Probe(fields, name, hash)];
  if (s.Position < 0) {
    s = {hash, static_cast<int32_t>(i)};
    ++used_;
  }
  ++noted_;
}

void FieldNameIndex::Grow(const FieldList& fields) {
  // With 16 slots and noted_ = 8, this gives 32, and 32 already covers 2 * 9 = 18.
  size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  while (size < 2 * (noted_ + 1)) size *= 2;
  slots_.assign(size, Slot{});
  used_ = 0;
  const size_t noted = noted_;
  noted_ = 0;
  for (size_t i = 0; i < noted; ++i) Note(fields, i);
}

void FieldNameIndex::NoteLast(const FieldList& fields) {
  // With 16 slots, growth happens when used_ reaches 8, since 2 * 9 = 18 > 16.
  if (2 * (used_ + 1) > slots_.size()) Grow(fields);
  Note(fields, fields.size() - 1);
}

void FieldNameIndex::Rebuild(const FieldList& fields) {
  Clear();
  if (2 * (fields.size() + 1) > slots_.size()) {
    size_t size = 16;
    while (size < 2 * (fields.size() + 1)) size *= 2;
    slots_.assign(size, Slot{});
  }
  for (size_t i = 0; i < fields.size(); ++i) Note(fields, i);
}

int32_t FieldNameIndex::Find(const FieldList& fields, std::string_view name) const {
  if (slots_.empty()) return -1;
  const Slot& s = slots_[Probe(fields, name, HashOf(name))];
  return s.Position;
}

void FieldNameIndex::Clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  used_ = 0;
  noted_ = 0;
}

}  // namespace ab
