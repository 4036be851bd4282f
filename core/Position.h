// Pos: a position or a length in a text, in bytes. 64 bits: a re-broken text may pass 2^31 bytes.
#pragma once

#include <cstdint>

namespace bytefold {

using Pos = std::int64_t;

}  // namespace bytefold
