// PieceTable: the document's bytes and their colours, as a sequence of pieces over buffers that never change.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/Position.h"
#include "document/Piece.h"
#include "document/PieceTree.h"

namespace bytefold {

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

// What keeps buffers alive: each holder once.
using BufferOwners = std::vector<std::shared_ptr<const void>>;

// Pieces of other texts to insert as they are (a paste of a copy, blocks read from another
// program), with what keeps their buffers alive.
struct SharedPieces {
    std::vector<Piece> pieces;
    BufferOwners owners;
    Pos Length() const {
        Pos n = 0;
        for (const Piece& p : pieces) n += p.length;
        return n;
    }
};

class PieceTable {
public:
    Pos Length() const { return tree_.Length(); }
    std::size_t PieceCount() const { return tree_.Count(); }
    // Piece i and where it starts; O(1) amortised walking the pieces in order, O(log n) elsewhere.
    const Piece& PieceAt(std::size_t i) const { return tree_.FindIndex(i).piece(); }
    Pos PieceStart(std::size_t i) const { return i == PieceCount() ? Length() : tree_.FindIndex(i).start; }
    // The piece holding position p, 0 <= p < Length().
    std::size_t Find(Pos p) const { return tree_.FindPosition(p).index; }

    unsigned char At(Pos p) const {
        const PieceTree::Place at = tree_.FindPosition(p);
        return at.piece().At(p + at.piece().Shift(at.start));
    }
    std::uint8_t ColourAt(Pos p) const {
        const PieceTree::Place at = tree_.FindPosition(p);
        return at.piece().ColourAt(p + at.piece().Shift(at.start));
    }
    void CopyOut(Pos from, Pos count, unsigned char* out) const;
    // The last position in [from, to) that holds a CR or an LF, or -1 when there is none: searched
    // backwards over whole runs of bytes, so its cost is the distance searched.
    Pos LastBreakIn(Pos from, Pos to) const;

    // The whole text becomes these pieces, kept alive by `owner`; the add buffer starts afresh.
    void Reset(std::vector<Piece> pieces, std::shared_ptr<const void> owner);
    // The same, kept alive by another table's owners (its BufferOwners()).
    void Reset(std::vector<Piece> pieces, BufferOwners owners);
    // Replaces [at, at + removed) by a copy of `bytes`, all of colour `colour`.
    void Replace(Pos at, Pos removed, std::string_view bytes, std::uint8_t colour);
    // The pieces that show [at, at + count), cut to it: a snapshot of those bytes and colours that
    // stays valid while the buffers live (until the next Reset), however the text is edited.
    std::vector<Piece> Slice(Pos at, Pos count) const;
    // The same bytes and colours as a table of their own, which keeps their buffers alive: it
    // shares this table's nodes, so it costs O(log n) however many pieces it holds, and neither
    // table's later edits (nor a Reset) show in the other.
    PieceTable Snapshot(Pos at, Pos count) const;
    // Keeps the buffers that the pieces read alive, past the next Reset: with it, a Slice stays
    // valid for as long as it is held (a clipboard's copy that outlives the text it came from).
    std::shared_ptr<const void> Buffers() const;
    // What keeps every buffer the pieces read alive, each once: the last Reset's owner or owners,
    // the add buffer, and the owners of pieces inserted from other texts. Holding them is holding
    // Buffers().
    BufferOwners Owners() const;
    // What the last Reset was given to keep its pieces alive (the address it stands for).
    const void* Owner() const { return owner_.get(); }
    // Whether the pieces may read memory that `owner` stands for: the last Reset's, or that of
    // pieces inserted from elsewhere since.
    bool Holds(const void* owner) const;
    // Replaces [at, at + removed) by pieces taken from Slice since the last Reset.
    void Replace(Pos at, Pos removed, const std::vector<Piece>& pieces);
    // The pieces of [at, at + count) as a tree sharing this table's nodes, O(log n): what an undo
    // step keeps of an edit, valid while the buffers live (until the next Reset).
    PieceTree Share(Pos at, Pos count) const;
    // Replaces [at, at + removed) by pieces taken from Share since the last Reset, in O(log n).
    void Replace(Pos at, Pos removed, const PieceTree& pieces);
    // Replaces [at, at + removed) by pieces of other texts, as they are but for their colours:
    // they all take `colour`. Their owners are kept until the next Reset. The cost is the number
    // of pieces, not of their bytes.
    void Replace(Pos at, Pos removed, const SharedPieces& pieces, std::uint8_t colour);
    // The points from, from + stride, ... below `to` take colour `index`.
    void Paint(Pos from, Pos to, Pos stride, std::uint8_t index);

    // Throws std::logic_error naming what is broken: the tree's sums, counts and links, an empty
    // piece, a piece that starts before its buffer or has no buffer to read, malformed chunks or
    // marks. A piece does not know its buffer's length, so a read past a buffer's end is not caught here.
    void Check() const;

private:
    // Cuts the piece that holds p so that a piece starts at p; returns its index (the count at the end).
    std::size_t SplitAt(Pos p);
    // Removes [at, at + removed); returns the index where the pieces after it now start.
    std::size_t EraseRange(Pos at, Pos removed);
    void PaintPoints(const PieceTree::Place& at, Pos first, Pos last, Pos stride, std::uint8_t index);

    void Keep(const BufferOwners& owners);

    PieceTree tree_;
    AddBuffer added_;
    std::shared_ptr<const void> owner_;
    BufferOwners kept_;  // of pieces from elsewhere (and of a Reset given owners)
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
