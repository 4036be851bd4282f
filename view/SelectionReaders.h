// How long and how many other programs may read a copy while this program hands it over a block at
// a time, on X11 (SelectionStream) and on Wayland (WaylandSelection) alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/PieceTable.h"

namespace bytefold {

// Bytes of the view converted for one block handed over: their text stays within the caches.
inline constexpr Pos kStreamBlock = Pos{1} << 18;
// Readers served at once: each holds a snapshot and a block; more are refused.
inline constexpr std::size_t kMostReaders = 16;

// Whether a reader has gone away: it took nothing for 10 s, or, once 30 s have passed, it is slower
// than a block every 2 s, which would hold its snapshot without end.
inline bool ReaderGone(std::int64_t idleMs, std::int64_t sinceStartMs, std::int64_t blocksTaken) {
    constexpr std::int64_t kIdleMs = 10000, kGraceMs = 30000, kPaceMs = 2000;
    return idleMs > kIdleMs || (sinceStartMs > kGraceMs && sinceStartMs > kPaceMs * blocksTaken);
}

}  // namespace bytefold
