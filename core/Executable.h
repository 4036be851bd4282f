// The running program's own file, as Linux names it.
#pragma once

#include <string>

namespace bytefold {

// The path /proc/self/exe leads to; empty where it cannot be read (no /proc mounted).
std::string ExecutablePath();

}  // namespace bytefold
