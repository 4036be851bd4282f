#include "document/PieceTable.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Exceptions.h"

namespace bytefold {

namespace {
const unsigned char kCrLf[2] = {'\r', '\n'};
// Typed bytes are stored in buffers of this size (or one of a bigger paste's own size), which never move.
constexpr std::size_t kAddBufferSize = 64 * 1024;
}  // namespace

std::string_view Piece::Run(Pos v, Pos end) const {
    const auto view = [](const unsigned char* p, Pos n) { return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)); };
    if (!IsChunks()) return view(base + v, end - v);
    const ChunkSpot s = Spot(v);
    if (s.InBody(chunkWidth)) return view(base + s.BufferIndex(chunkWidth), std::min(chunkWidth - s.r, end - v));
    return view(kCrLf + (s.r - chunkWidth), std::min(s.stride - s.r, end - v));
}

// ---- AddBuffer ----

const unsigned char* AddBuffer::Store(std::string_view bytes) {
    if (capacity_ - used_ < bytes.size()) {
        const std::size_t size = std::max(kAddBufferSize, bytes.size());
        unsigned char* block = new (std::nothrow) unsigned char[size];
        if (!block) throw EOutOfMemory(std::string(messages::OutOfMemory));
        std::unique_ptr<unsigned char[]> owned(block);
        if (!blocks_) blocks_ = std::make_shared<Blocks>();
        blocks_->push_back(std::move(owned));
        used_ = 0;
        capacity_ = size;
    }
    unsigned char* out = blocks_->back().get() + used_;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    used_ += bytes.size();
    return out;
}

// ---- PieceTable ----

void PieceTable::CopyOut(Pos from, Pos count, unsigned char* out) const {
    const Pos to = from + count;
    if (from >= to) return;
    for (PieceTree::Place at = tree_.FindPosition(from); from < to; at = tree_.Next(at)) {
        const Piece& piece = at.piece();
        const Pos base = piece.Shift(at.start);  // virtual = position + base
        Pos v = from + base;
        const Pos end = std::min(to, at.end()) + base;
        const auto copy = [&out](std::string_view run) {
            std::memcpy(out, run.data(), run.size());
            out += run.size();
        };
        if (piece.IsChunks() && !piece.IsBreaksOnly()) {
            // Up to a chunk's start, then whole chunks in a tight loop: runs of a few bytes each
            // would cost a call apiece. The loop writes the chunk layout out again (a body, then
            // CR LF), for speed: Piece::At is the rule, and the document tests read every
            // stretch of chunk texts through both and hold them equal.
            const Pos stride = piece.chunkWidth + 2;
            while (v < end && v % stride != 0) {
                const std::string_view run = piece.Run(v, end);
                copy(run);
                v += static_cast<Pos>(run.size());
            }
            const Pos whole = (end - v) / stride;
            const unsigned char* in = piece.base + v / stride * piece.chunkWidth;
            const auto w = static_cast<std::size_t>(piece.chunkWidth);
            for (Pos k = 0; k < whole; ++k, in += w) {
                std::memcpy(out, in, w);
                out[w] = '\r';
                out[w + 1] = '\n';
                out += w + 2;
            }
            v += whole * stride;
        }
        while (v < end) {
            const std::string_view run = piece.Run(v, end);
            copy(run);
            v += static_cast<Pos>(run.size());
        }
        from = at.end();
    }
}

Pos PieceTable::LastBreakIn(Pos from, Pos to) const {
    from = std::max<Pos>(from, 0);
    to = std::min(to, Length());
    if (from >= to) return -1;
    // Piece by piece from the one that holds to - 1 backwards, and in each the runs of bytes that
    // lie one after the other in memory, from the last one backwards.
    for (PieceTree::Place at = tree_.FindPosition(to - 1); at; at = tree_.Previous(at)) {
        const Piece& piece = at.piece();
        const Pos base = piece.Shift(at.start);  // virtual = position + base
        const Pos low = std::max(from, at.start) + base;
        for (Pos v = to + base; v > low;) {
            const Pos runStart = std::max(piece.RunStart(v - 1), low);  // of the run that ends at v
            const std::string_view run = piece.Run(runStart, v);
            const void* lf = ::memrchr(run.data(), '\n', run.size());
            const void* cr = ::memrchr(run.data(), '\r', run.size());
            const void* hit = std::max(lf, cr, [](const void* a, const void* b) { return std::less<const void*>()(a, b); });
            if (hit) return runStart - base + (static_cast<const char*>(hit) - run.data());
            v = runStart;
        }
        if (at.start <= from) break;
        to = at.start;
    }
    return -1;
}

void PieceTable::Reset(std::vector<Piece> pieces, std::shared_ptr<const void> owner) {
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.length <= 0; }), pieces.end());
    tree_.Assign(pieces);
    added_.Clear();
    owner_ = std::move(owner);
    kept_.clear();
}

void PieceTable::Reset(std::vector<Piece> pieces, BufferOwners owners) {
    Reset(std::move(pieces), std::shared_ptr<const void>());
    Keep(owners);
}

void PieceTable::Keep(const BufferOwners& owners) {
    // Each once: the same copy pasted a thousand times keeps one list, not a thousand.
    for (const auto& owner : owners) {
        if (!owner || owner == owner_ || std::find(kept_.begin(), kept_.end(), owner) != kept_.end()) continue;
        kept_.push_back(owner);
    }
}

BufferOwners PieceTable::Owners() const {
    BufferOwners out;
    if (owner_) out.push_back(owner_);
    if (auto added = added_.Share()) out.push_back(std::move(added));
    out.insert(out.end(), kept_.begin(), kept_.end());
    return out;
}

bool PieceTable::Holds(const void* owner) const {
    if (!owner) return false;
    return owner_.get() == owner || std::any_of(kept_.begin(), kept_.end(), [owner](const auto& k) { return k.get() == owner; });
}

std::size_t PieceTable::SplitAt(Pos p) {
    if (p >= Length()) return PieceCount();
    PieceTree::Place at = tree_.FindPosition(p);
    const Pos cut = p - at.start;
    if (cut == 0) return at.index;
    Piece right = at.piece();
    right.offset += cut;
    right.length -= cut;
    tree_.SetLength(at, cut);
    tree_.Insert(at.index + 1, &right, 1);
    return at.index + 1;
}

std::size_t PieceTable::EraseRange(Pos at, Pos removed) {
    const std::size_t first = SplitAt(at);
    const std::size_t last = SplitAt(at + removed);
    tree_.Erase(first, last);
    return first;
}

void PieceTable::Replace(Pos at, Pos removed, std::string_view bytes, std::uint8_t colour) {
    const std::size_t first = EraseRange(at, removed);
    if (bytes.empty()) return;
    const unsigned char* stored = added_.Store(bytes);
    const Piece piece{.base = stored, .length = static_cast<Pos>(bytes.size()), .colour = colour};
    if (first > 0) {
        // Typing goes on where the last typed bytes ended: grow that piece instead of adding one.
        PieceTree::Place before = tree_.FindIndex(first - 1);
        if (before.piece().CanJoin(piece)) {
            tree_.SetLength(before, before.piece().length + piece.length);
            return;
        }
    }
    tree_.Insert(first, &piece, 1);
}

std::vector<Piece> PieceTable::Slice(Pos at, Pos count) const {
    std::vector<Piece> out;
    if (count <= 0) return out;
    for (PieceTree::Place place = tree_.FindPosition(at); place && place.start < at + count; place = tree_.Next(place)) {
        Piece piece = place.piece();
        const Pos from = std::max(at, place.start), to = std::min(at + count, place.end());
        piece.offset += from - place.start;
        piece.length = to - from;
        out.push_back(piece);
    }
    return out;
}

PieceTree PieceTable::Share(Pos at, Pos count) const {
    if (count <= 0 || at >= Length()) return {};
    count = std::min(count, Length() - at);
    const PieceTree::Place first = tree_.FindPosition(at);
    const Pos firstStart = first.start;
    const PieceTree::Place last = tree_.FindPosition(at + count - 1);
    PieceTree out = tree_.Range(first.index, last.index + 1);
    // The end pieces cut to the range, in the range's own copies of them.
    if (const Pos cut = at - firstStart; cut > 0) {
        PieceTree::Place head = out.FindIndex(0);
        out.Mutable(head).offset += cut;
        out.SetLength(head, head.piece().length - cut);
    }
    if (const Pos over = out.Length() - count; over > 0) {
        PieceTree::Place tail = out.FindIndex(out.Count() - 1);
        out.SetLength(tail, tail.piece().length - over);
    }
    return out;
}

PieceTable PieceTable::Snapshot(Pos at, Pos count) const {
    PieceTable out;
    out.Keep(Owners());
    out.tree_ = Share(at, count);
    return out;
}

void PieceTable::Replace(Pos at, Pos removed, const PieceTree& pieces) {
    const std::size_t first = EraseRange(at, removed);
    tree_.Insert(first, pieces);
}

std::shared_ptr<const void> PieceTable::Buffers() const { return std::make_shared<const BufferOwners>(Owners()); }

void PieceTable::Replace(Pos at, Pos removed, const std::vector<Piece>& pieces) {
    const std::size_t first = EraseRange(at, removed);
    tree_.Insert(first, pieces.data(), pieces.size());
}

void PieceTable::Replace(Pos at, Pos removed, const SharedPieces& shared, std::uint8_t colour) {
    // Owners first: should it fail for memory, nothing has changed yet.
    Keep(shared.owners);
    std::vector<Piece> pieces;
    pieces.reserve(shared.pieces.size());
    for (Piece p : shared.pieces) {
        if (p.length <= 0) continue;
        // Palette indexes are the table's own, and pasted bytes take one colour as typed ones do.
        p.colour = colour;
        p.markStride = p.markFrom = p.markTo = 0;
        p.markColour = 0;
        pieces.push_back(p);
    }
    Replace(at, removed, pieces);
}

void PieceTable::Paint(Pos from, Pos to, Pos stride, std::uint8_t index) {
    if (stride <= 0) return;
    if (from < 0) from += (-from + stride - 1) / stride * stride;  // the first point in the text, in step
    to = std::min(to, Length());
    if (from >= to) return;
    if (stride == 1) {
        const std::size_t first = SplitAt(from);
        const std::size_t last = SplitAt(to);
        PieceTree::Place at = tree_.FindIndex(first);
        for (std::size_t i = first; i < last; ++i, at = tree_.Next(at)) {
            Piece& piece = tree_.Mutable(at);
            piece.colour = index;
            piece.markStride = 0;
        }
        return;
    }
    const Pos lastPoint = from + (to - 1 - from) / stride * stride;
    // Piece by piece, found by position: painting one may cut it, which moves the pieces after it.
    for (Pos p = from; p <= lastPoint;) {
        const PieceTree::Place at = tree_.FindPosition(p);
        const Pos last = std::min(lastPoint, from + (at.end() - 1 - from) / stride * stride);
        PaintPoints(at, p, last, stride, index);
        p = last + stride;
    }
}

// The points first, first + stride, ... last, all in the piece at `at`.
void PieceTable::PaintPoints(const PieceTree::Place& at, Pos first, Pos last, Pos stride, std::uint8_t index) {
    PieceTree::Place place = at;
    Piece& piece = tree_.Mutable(place);
    const Pos base = piece.Shift(at.start);
    const Pos vFirst = first + base, vLast = last + base;
    if (!piece.HasMarks()) {
        if (piece.colour == index) return;
        piece.markStride = stride;
        piece.markFrom = vFirst;
        piece.markTo = vLast + 1;
        piece.markColour = index;
        return;
    }
    // The same points going on (a colouring loop resumed) join the ones there.
    const Pos oldLast = piece.markFrom + (piece.markTo - 1 - piece.markFrom) / piece.markStride * piece.markStride;
    if (piece.markStride == stride && piece.markColour == index && ((vFirst - piece.markFrom) % stride + stride) % stride == 0 &&
        vFirst <= oldLast + stride && vLast + stride >= piece.markFrom) {
        piece.markFrom = std::min(piece.markFrom, vFirst);
        piece.markTo = std::max(piece.markTo, vLast + 1);
        return;
    }
    // Two kinds of points on one piece: each new point becomes a piece of its own. Only ever
    // for colours painted over colours, which a run never does twice.
    for (Pos p = first; p <= last; p += stride) Paint(p, p + 1, 1, index);
}

void PieceTable::Check() const {
    const auto fail = [](const std::string& what) { throw std::logic_error("PieceTable: " + what); };
    tree_.Check();
    std::size_t i = 0;
    Pos start = 0;
    for (PieceTree::Place at = tree_.FindIndex(0); at; at = tree_.Next(at), ++i) {
        const Piece& p = at.piece();
        if (at.index != i || at.start != start) fail("the walk over the pieces lost its place at " + std::to_string(i));
        if (p.length <= 0) fail("an empty piece at " + std::to_string(i));
        if (p.offset < 0) fail("a piece before its buffer at " + std::to_string(i));
        if (p.chunkWidth < 0 || (!p.IsChunks() && p.chunkWidth != 0)) fail("a piece's chunk width is malformed at " + std::to_string(i));
        if (!p.base && !p.IsBreaksOnly()) fail("a piece without a buffer at " + std::to_string(i));
        if (p.markStride < 0 || (p.markStride > 0 && p.markFrom >= p.markTo)) fail("a piece's points are malformed at " + std::to_string(i));
        start += p.length;
    }
    if (i != PieceCount() || start != Length()) fail("the pieces do not add up to the text");
}

// ---- TextReader ----

void TextReader::Load(Pos p) {
    const std::size_t i = text_.Find(p);
    const Piece& piece = text_.PieceAt(i);
    const Pos base = piece.Shift(text_.PieceStart(i));
    const Pos v = p + base;
    // The run that holds v, from its start, so that stepping back a little stays in it too.
    const Pos runStart = piece.RunStart(v);
    const std::string_view run = piece.Run(runStart, piece.offset + piece.length);
    run_ = reinterpret_cast<const unsigned char*>(run.data());
    from_ = runStart - base;
    to_ = from_ + static_cast<Pos>(run.size());
}

}  // namespace bytefold
