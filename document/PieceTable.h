// PieceTable: the document's bytes and their colours, as a sequence of pieces over buffers that never change.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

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

// Bytes that a user edit brings: appended, never moved, so pieces can point into them.
class AddBuffer {
public:
    AddBuffer() = default;
    AddBuffer(const AddBuffer&) = delete;  // two tables must never append to one block list
    AddBuffer& operator=(const AddBuffer&) = delete;
    AddBuffer(AddBuffer&&) = default;
    AddBuffer& operator=(AddBuffer&&) = default;
    // A stable copy of the bytes; consecutive calls are contiguous while the current block lasts.
    const unsigned char* Store(std::string_view bytes);
    // Starts afresh; whoever shares the old blocks keeps them.
    void Clear() {
        blocks_.reset();
        used_ = capacity_ = 0;
    }
    // Keeps every block stored so far (and those stored until the next Clear) alive.
    std::shared_ptr<const void> Share() const { return blocks_; }

private:
    using Blocks = std::vector<std::unique_ptr<unsigned char[]>>;
    std::shared_ptr<Blocks> blocks_;  // made by the first Store
    std::size_t used_ = 0, capacity_ = 0;
};

class PieceTable {
public:
    PieceTable();

    Pos Length() const { return starts_.back(); }
    std::size_t PieceCount() const { return pieces_.size(); }
    const Piece& PieceAt(std::size_t i) const { return pieces_[i]; }
    Pos PieceStart(std::size_t i) const { return starts_[i]; }
    // The piece holding position p, 0 <= p < Length().
    std::size_t Find(Pos p) const;

    unsigned char At(Pos p) const {
        const std::size_t i = Find(p);
        return pieces_[i].At(pieces_[i].offset + p - starts_[i]);
    }
    std::uint8_t ColourAt(Pos p) const {
        const std::size_t i = Find(p);
        return pieces_[i].ColourAt(pieces_[i].offset + p - starts_[i]);
    }
    void CopyOut(Pos from, Pos count, unsigned char* out) const;
    // Calls f(run) for the contiguous runs of bytes that make up [from, to), in order.
    template <class F>
    void ForEachRun(Pos from, Pos to, F&& f) const {
        if (from >= to) return;
        for (std::size_t i = Find(from); from < to; ++i) {
            const Piece& piece = pieces_[i];
            const Pos base = piece.offset - starts_[i];  // virtual = position + base
            const Pos end = (to < starts_[i + 1] ? to : starts_[i + 1]) + base;
            for (Pos v = from + base; v < end;) {
                const std::string_view run = piece.Run(v, end);
                f(run);
                v += static_cast<Pos>(run.size());
            }
            from = starts_[i + 1];
        }
    }
    // The start of the paragraph that holds p: the last position at or before p that follows a
    // break (CR LF, a lone LF, a lone CR) or is 0. A position between CR and LF is in the break.
    Pos ParagraphStart(Pos p) const;

    // The whole text becomes these pieces, kept alive by `owner`; the add buffer starts afresh.
    void Reset(std::vector<Piece> pieces, std::shared_ptr<const void> owner);
    // Replaces [at, at + removed) by a copy of `bytes`, all of colour `colour`.
    void Replace(Pos at, Pos removed, std::string_view bytes, std::uint8_t colour);
    // The pieces that show [at, at + count), cut to it: a snapshot of those bytes and colours that
    // stays valid while the buffers live (until the next Reset), however the text is edited.
    std::vector<Piece> Slice(Pos at, Pos count) const;
    // Keeps the buffers that the pieces read alive, past the next Reset: with it, a Slice stays
    // valid for as long as it is held (a clipboard's copy that outlives the text it came from).
    std::shared_ptr<const void> Buffers() const;
    // Replaces [at, at + removed) by pieces taken from Slice since the last Reset.
    void Replace(Pos at, Pos removed, const std::vector<Piece>& pieces);
    // The points from, from + stride, ... below `to` take colour `index`.
    void Paint(Pos from, Pos to, Pos stride, std::uint8_t index);

    // Throws std::logic_error naming what is broken: the starts add up the lengths, no piece is
    // empty, every piece reads inside its buffer's virtual text.
    void Check() const;

private:
    // Cuts the piece that holds p so that a piece starts at p; returns its index (the count at the end).
    std::size_t SplitAt(Pos p);
    // Removes [at, at + removed); returns the index where the pieces after it now start.
    std::size_t EraseRange(Pos at, Pos removed);
    void Renumber(std::size_t from);
    void PaintPoints(std::size_t i, Pos first, Pos last, Pos stride, std::uint8_t index);

    std::vector<Piece> pieces_;
    std::vector<Pos> starts_;  // starts_[i]: position of piece i; one more entry, the length
    mutable std::size_t hint_ = 0;
    AddBuffer added_;
    std::shared_ptr<const void> owner_;
};

// Reads bytes one at a time, fast while they come from the same run: for layout and scans.
class TextReader {
public:
    explicit TextReader(const PieceTable& text) : text_(text) {}
    unsigned char operator()(Pos p) {
        if (p < from_ || p >= to_) Load(p);
        return run_[p - from_];
    }

private:
    void Load(Pos p);
    const PieceTable& text_;
    const unsigned char* run_ = nullptr;
    Pos from_ = 0, to_ = 0;
};

}  // namespace bytefold
