// SharedText and ChunkText: a text that stays alive while anyone holds it, and that text re-broken
// into chunks, described rather than copied.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiString.h"
#include "core/Position.h"

namespace bytefold {

// Bytes whose memory `owner` keeps alive: a view may hold the owner instead of copying them.
struct SharedText {
    std::string_view bytes;
    std::shared_ptr<const void> owner;  // null: the bytes live at least as long as any use of them
};

// The chunks 0, 1, ... count - 1 of a source text, each followed by CR LF. Chunk k is the part of
// the source from 1-based index width * k + 1, at most width bytes: empty past the source's end,
// and empty for every k when width is 0 or negative.
struct ChunkText {
    SharedText source;
    Pos width = 0;
    Pos count = 0;

    std::string_view Chunk(Pos k) const { return AnsiString::Part(source.bytes, width * k + 1, width); }

    // How many chunks hold width bytes, all of them from the source.
    Pos FullChunks() const {
        if (width <= 0 || count <= 0) return 0;
        const Pos whole = static_cast<Pos>(source.bytes.size()) / width;
        return whole < count ? whole : count;
    }

    Pos Length() const {
        if (count <= 0) return 0;
        const Pos full = FullChunks();
        const Pos rest = full < count ? static_cast<Pos>(Chunk(full).size()) : 0;  // chunks after it are empty
        return full * width + rest + 2 * count;
    }

    // The whole text, written out: for small texts and for checking the described form.
    std::string ToString() const {
        std::string out;
        for (Pos k = 0; k < count; ++k) {
            out += Chunk(k);
            out += "\r\n";
        }
        return out;
    }
};

}  // namespace bytefold
