/*
 * Finds the running program's GNU build id by asking dl_iterate_phdr for the loaded objects,
 * scanning the PT_NOTE segments of the first one, and hex-encoding the note's descriptor bytes.
 * FromMainProgram returns 1 so iteration stops after that object, and Found carries the digits
 * back to ProgramBuildId.
 */
#include "util/build_id.h"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ab {
namespace {

struct Found {
  std::string hex;
};

// Walks the notes of one PT_NOTE segment; each note is 4-byte aligned.
bool NoteBuildId(const uint8_t* p, size_t size, std::string& hex) {
  size_t at = 0;
  auto align = [](size_t n) { return (n + 3) & ~static_cast<size_t>(3); };
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) h;
    std::memcpy(&h, p + at, sizeof h);
    const size_t name_at = at + sizeof h;
    const size_t desc_at = name_at + align(h.n_namesz);
    const size_t next = desc_at + align(h.n_descsz);
    // A note whose descriptor would run past the segment ends the walk without an id.
    if (desc_at > size || h.n_descsz > size - desc_at) return false;
    // The name is "GNU" plus its terminating zero, hence 4 bytes.
    if (h.n_type == NT_GNU_BUILD_ID && h.n_namesz == 4 &&
        std::memcmp(p + name_at, "GNU", 4) == 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      for (size_t i = 0; i < h.n_descsz; ++i) {
        // High nibble first, so byte 0x3c becomes "3c".
        hex += kDigits[p[desc_at + i] >> 4];
        hex += kDigits[p[desc_at + i] & 15];
      }
      return true;
    }
    at = next;
  }
  return false;
}

int FromMainProgram(struct dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<Found*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    if (NoteBuildId(p, ph.p_memsz, found->hex)) break;
  }
  return 1;  // the first object listed is the program itself
}

}  // namespace

std::string ProgramBuildId() {
  Found found;
  dl_iterate_phdr(FromMainProgram, &found);
  return found.hex;
}

}  // namespace ab
