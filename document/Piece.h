// Piece: a run of a text over a buffer that never changes, with its colours.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Position.h"

namespace bytefold {

// What a piece's bytes are: the buffer's own, or the buffer cut into chunks with CR LF after each.
enum class PieceKind : std::uint8_t { Bytes, Chunks };

// A piece shows the positions [offset, offset + length) of a virtual text over a buffer, in one of
// two kinds: the buffer's bytes as they are, or the buffer cut into chunks of `chunkWidth` bytes,
// each followed by CR LF (with a width of 0, CR LF over and over, with no buffer: see Breaks). A
// chunk run is what a re-broken file is, so it costs no memory beyond the file's.
//
// Its colours are palette indexes: every position has `colour`, but for the marked points
// markFrom, markFrom + markStride, ... below markTo (virtual positions, so that cutting a piece
// keeps them), which have markColour. A run marks each chunk's first byte this way.
struct Piece {
    const unsigned char* base = nullptr;
    PieceKind kind = PieceKind::Bytes;
    Pos chunkWidth = 0;  // for chunks: the buffer's bytes in each
    Pos offset = 0;
    Pos length = 0;
    std::uint8_t colour = 0;
    std::uint8_t markColour = 0;
    Pos markStride = 0;  // 0: no marked points
    Pos markFrom = 0;
    Pos markTo = 0;

    bool IsChunks() const { return kind == PieceKind::Chunks; }
    bool HasMarks() const { return markStride > 0; }

    // CR LF `count` times, over no buffer: a run of empty chunks. A chunk text's chunks past its
    // source's end are empty (all of them with a width of 0), and there may be any number of them:
    // this holds them in one piece and no memory.
    static Piece Breaks(Pos count) { return Piece{.kind = PieceKind::Chunks, .chunkWidth = 0, .length = 2 * count}; }
    // Whether the piece is such breaks alone, or a part of them: it reads no buffer and needs none.
    bool IsBreaksOnly() const { return IsChunks() && chunkWidth == 0; }

    // What turns a position of the text into this piece's virtual position, the piece starting at
    // text position `start`: the byte at text position p is At(p + Shift(start)), and virtual
    // position v is text position v - Shift(start).
    Pos Shift(Pos start) const { return offset - start; }

    // Where virtual position v of a chunk run falls: chunk k, at r bytes into its body and CR LF.
    struct ChunkSpot {
        Pos k, r;
        Pos stride;
        bool InBody(Pos width) const { return r < width; }
        // Where in the buffer a body byte lies: chunk k holds the buffer's bytes [k * width, (k + 1) * width).
        Pos BufferIndex(Pos width) const { return k * width + r; }
    };
    ChunkSpot Spot(Pos v) const {
        const Pos stride = chunkWidth + 2;
        const Pos k = v / stride;
        return {k, v - k * stride, stride};
    }

    // The byte at virtual position v: the rule of a chunk run's layout, which PieceTable::CopyOut
    // writes out again for speed.
    unsigned char At(Pos v) const {
        if (!IsChunks()) return base[v];
        const ChunkSpot s = Spot(v);
        if (s.InBody(chunkWidth)) return base[s.BufferIndex(chunkWidth)];
        return s.r == chunkWidth ? '\r' : '\n';
    }
    std::uint8_t ColourAt(Pos v) const {
        return HasMarks() && v >= markFrom && v < markTo && (v - markFrom) % markStride == 0 ? markColour : colour;
    }
    // Whether `next` shows what this piece would show if it went on: the same run further on (its
    // chunks, colours and points alike), or bytes right after this one's in memory in the same
    // single colour. Then the two are one piece, this one longer by next.length: a run of typing
    // stays one piece in the text and in its undo step, not a piece per key.
    bool CanJoin(const Piece& next) const {
        const bool sameRun = base == next.base && kind == next.kind && chunkWidth == next.chunkWidth && offset + length == next.offset &&
                             colour == next.colour && markStride == next.markStride && markColour == next.markColour &&
                             markFrom == next.markFrom && markTo == next.markTo;
        const bool nextInMemory = !IsChunks() && !next.IsChunks() && !HasMarks() && !next.HasMarks() && colour == next.colour &&
                                  base + offset + length == next.base + next.offset;
        return sameRun || nextInMemory;
    }
    // The bytes from virtual position v that lie one after the other in memory, up to virtual `end`.
    std::string_view Run(Pos v, Pos end) const;
    // Where the run of contiguous bytes that holds virtual position v starts, within the piece:
    // its offset for plain bytes, else the start of v's chunk body or of its CR LF.
    Pos RunStart(Pos v) const {
        if (!IsChunks()) return offset;
        const ChunkSpot s = Spot(v);
        const Pos start = s.k * s.stride + (s.InBody(chunkWidth) ? 0 : chunkWidth);
        return start > offset ? start : offset;
    }
};

}  // namespace bytefold
