#pragma once
// The GNU build id the linker stamps into the program, so that a crash report or a scrape can
// be matched with the exact binary (and its debug symbols).

#include <string>

namespace ab {

// Lower-case hexadecimal digits of the running program's build id; empty when it has none.
std::string ProgramBuildId();

}  // namespace ab
