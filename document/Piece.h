// Piece: a run of a text over a buffer that never changes, with its colours.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Position.h"

namespace bytefold {

// A piece shows the positions [offset, offset + length) of a virtual text over a buffer, in one of
// two forms: the buffer's bytes as they are (chunk < 0), or the buffer cut into chunks of `chunk`
// bytes, each followed by CR LF (chunk >= 0; with 0, CR LF over and over). A chunk run is what a
// re-broken file is, so it costs no memory beyond the file's.
//
// Its colours are palette indexes: every position has `colour`, but for the points hitFrom,
// hitFrom + hitStride, ... below hitTo (virtual positions, so that cutting a piece keeps them),
// which have hitColour.
struct Piece {
    const unsigned char* base = nullptr;
    Pos chunk = -1;
    Pos offset = 0;
    Pos length = 0;
    std::uint8_t colour = 0;
    std::uint8_t hitColour = 0;
    Pos hitStride = 0;  // 0: no points
    Pos hitFrom = 0;
    Pos hitTo = 0;

    unsigned char At(Pos v) const {
        if (chunk < 0) return base[v];
        const Pos stride = chunk + 2;
        const Pos k = v / stride, r = v - k * stride;
        if (r < chunk) return base[k * chunk + r];
        return r == chunk ? '\r' : '\n';
    }
    std::uint8_t ColourAt(Pos v) const {
        return hitStride > 0 && v >= hitFrom && v < hitTo && (v - hitFrom) % hitStride == 0 ? hitColour : colour;
    }
    // The bytes from virtual position v that lie one after the other in memory, up to virtual `end`.
    std::string_view Run(Pos v, Pos end) const;
    // Where the run of contiguous bytes that holds virtual position v starts, within the piece:
    // its offset for plain bytes, else the start of v's chunk body or of its CR LF.
    Pos RunStart(Pos v) const {
        if (chunk < 0) return offset;
        const Pos stride = chunk + 2;
        const Pos k = v / stride, r = v - k * stride;
        const Pos start = k * stride + (r < chunk ? 0 : chunk);
        return start > offset ? start : offset;
    }
};

}  // namespace bytefold
