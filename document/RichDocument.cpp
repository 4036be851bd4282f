#include "document/RichDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/BigAlloc.h"
#include "core/Exceptions.h"

namespace bytefold {

#ifdef BYTEFOLD_CHECK_DOCUMENT
namespace {
// The testing builds' document checks itself after each change and stops at the first broken
// invariant, while the change that broke it is still on the stack.
void CheckAfter(const RichDocument& doc, const char* change) {
    try {
        doc.Check();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bytefold: the document is broken after %s: %s\n", change, e.what());
        std::abort();
    }
}
}  // namespace
#define BYTEFOLD_CHECK_AFTER(change) CheckAfter(*this, change)
#else
#define BYTEFOLD_CHECK_AFTER(change) static_cast<void>(0)
#endif

RichDocument::RichDocument(TColor defaultColour) : palette_{defaultColour, clBlue} {}

void RichDocument::AddClient(DocumentClient* client) { clients_.push_back(client); }

void RichDocument::RemoveClient(DocumentClient* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void RichDocument::SetLayout(const Measure* measure, int width) {
    measure_ = measure ? measure : &fixedPitch_;
    width_ = width;
    Forget(0);
    for (auto* c : clients_) c->OnLayoutReset();
}

void RichDocument::SetDefaultColour(TColor colour) {
    palette_[0] = colour;
    for (auto* c : clients_) c->OnColoursChanged(0, Length());
}

std::string RichDocument::TextRange(Pos from, Pos count) const {
    from = Clamp(from);
    count = std::clamp<Pos>(count, 0, Length() - from);
    std::string out(static_cast<std::size_t>(count), '\0');
    text_.CopyOut(from, count, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// ---- setting and editing the text ----

void RichDocument::SetText(std::string_view text) {
    // A copy of its own, in memory that a whole file may need.
    std::shared_ptr<unsigned char> copy;
    if (!text.empty()) {
        const std::size_t size = text.size();
        auto* memory = static_cast<unsigned char*>(BigAlloc(size));
        if (!memory) throw EOutOfMemory(std::string(messages::OutOfMemory));
        std::memcpy(memory, text.data(), size);
        copy.reset(memory, [size](unsigned char* p) { BigFree(p, size); });
    }
    SetText(SharedText{std::string_view(reinterpret_cast<const char*>(copy.get()), text.size()), copy});
}

void RichDocument::SetText(const SharedText& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.bytes.data());
    ResetTo({Piece{.base = bytes, .length = static_cast<Pos>(text.bytes.size())}}, text.owner);
}

void RichDocument::SetText(const ChunkText& chunks) {
    const auto* source = reinterpret_cast<const unsigned char*>(chunks.source.bytes.data());
    // Whole chunks straight from the source; then the one that the source's end cuts short, and
    // the empty ones after it, which are CR LF alone.
    std::vector<Piece> pieces;
    const Pos full = chunks.FullChunks();
    if (full > 0) pieces.push_back(Piece{.base = source, .kind = PieceKind::Chunks, .chunkWidth = chunks.width, .length = full * (chunks.width + 2)});
    if (chunks.count > full) {
        const std::string_view rest = chunks.Chunk(full);
        pieces.push_back(Piece{.base = reinterpret_cast<const unsigned char*>(rest.data()), .length = static_cast<Pos>(rest.size())});
        pieces.push_back(Piece::Breaks(chunks.count - full));
    }
    ResetTo(std::move(pieces), chunks.source.owner);
}

void RichDocument::ResetTo(std::vector<Piece> pieces, std::shared_ptr<const void> owner) {
    const Pos old = Length();
    history_.Clear();  // not undoable; and its pieces point into the buffers that Reset lets go
    text_.Reset(std::move(pieces), std::move(owner));
    TextChanged(0, old, Length());
    selStart_ = selEnd_ = caret_ = 0;
    NotifySelection();
    BYTEFOLD_CHECK_AFTER("SetText");
}

std::uint8_t RichDocument::InheritedColour(Pos at, Pos removed) const {
    if (at > 0) return text_.ColourAt(at - 1);
    if (at + removed < Length()) return text_.ColourAt(at + removed);
    return 0;
}

template <class Change>
void RichDocument::Apply(Pos at, Pos removed, Pos inserted, Change&& change) {
    change();
    // The selection goes after what the edit inserted at it: typing moves the caret on.
    for (Pos* p : {&selStart_, &selEnd_, &caret_}) *p = FollowEdit(*p, at, removed, inserted, EditSide::After);
    TextChanged(at, removed, inserted);
}

bool RichDocument::ClampEdit(Pos& at, Pos& removed, std::string_view text) const {
    at = Clamp(at);
    removed = std::clamp<Pos>(removed, 0, Length() - at);
    return removed > 0 || !text.empty();
}

void RichDocument::ReplaceBytes(Pos at, Pos removed, std::string_view text) {
    Apply(at, removed, static_cast<Pos>(text.size()), [&] { text_.Replace(at, removed, text, InheritedColour(at, removed)); });
}

void RichDocument::Replace(Pos at, Pos removed, std::string_view text) {
    history_.Clear();  // not undoable
    if (ClampEdit(at, removed, text)) ReplaceBytes(at, removed, text);
    BYTEFOLD_CHECK_AFTER("Replace");
}

template <class Change>
void RichDocument::Record(Pos at, Pos removed, Pos inserted, EditKind kind, Change&& change) {
    UndoStep step{.kind = kind, .at = at, .removed = text_.Share(at, removed), .inserted = {}, .removedLength = removed, .insertedLength = inserted};
    change();
    step.inserted = text_.Share(at, inserted);
    history_.Record(std::move(step));
    BYTEFOLD_CHECK_AFTER("Edit");
}

void RichDocument::Edit(Pos at, Pos removed, std::string_view text, EditKind kind) {
    if (!ClampEdit(at, removed, text)) return;
    Record(at, removed, static_cast<Pos>(text.size()), kind, [&] { ReplaceBytes(at, removed, text); });
}

void RichDocument::Edit(Pos at, Pos removed, const SharedPieces& pieces, EditKind kind) {
    const Pos inserted = pieces.Length();
    at = Clamp(at);
    removed = std::clamp<Pos>(removed, 0, Length() - at);
    if (removed == 0 && inserted == 0) return;
    Record(at, removed, inserted, kind, [&] {
        Apply(at, removed, inserted, [&] { text_.Replace(at, removed, pieces, InheritedColour(at, removed)); });
    });
}

bool RichDocument::Undo() {
    const UndoStep* step = history_.Undo();
    if (!step) return false;
    Apply(step->at, step->insertedLength, step->removedLength, [&] { text_.Replace(step->at, step->insertedLength, step->removed); });
    SetSelection(step->at, step->at + step->removedLength);
    for (auto* c : clients_) c->OnCaretShouldBeVisible();
    BYTEFOLD_CHECK_AFTER("Undo");
    return true;
}

bool RichDocument::Redo() {
    const UndoStep* step = history_.Redo();
    if (!step) return false;
    Apply(step->at, step->removedLength, step->insertedLength, [&] { text_.Replace(step->at, step->removedLength, step->inserted); });
    SetSelStart(step->at + step->insertedLength);
    for (auto* c : clients_) c->OnCaretShouldBeVisible();
    BYTEFOLD_CHECK_AFTER("Redo");
    return true;
}

void RichDocument::TextChanged(Pos at, Pos removed, Pos inserted) {
    Forget(at);
    for (auto* c : clients_) c->OnTextReplaced(at, removed, inserted);
}

// ---- layout ----

void RichDocument::SetBlockSize(Pos size) {
    blocks_.size = std::max<Pos>(size, 4);
    Forget(0);
    for (auto* c : clients_) c->OnLayoutReset();
}

LineSpan RichDocument::LayOutAt(Pos start) const {
    TextReader reader(text_);
    return LayOutLine(reader, Length(), start, *measure_, width_, blocks_, [&](Pos m) { return CutAt(m, start); });
}

template <class Run>
LineGeometry RichDocument::GeometryOf(const LineSpan& line, Run&& run) const {
    LineGeometry out{line, {}};
    TextReader reader(text_);
    LayOutLine(
        reader, Length(), line.start, *measure_, width_, blocks_, [&](Pos m) { return CutAt(m, line.start); },
        [&](const LineChar& c) {
            if (c.at < line.end || c.length == 0) out.chars.push_back(c);
        },
        run);
    if constexpr (std::decay_t<Run>::kShows) {
        // Of the run's characters, those before where the next line goes on (all of them when the
        // line ends after the run, none when it wrapped before it).
        const int from = line.start == run.at ? run.first : 0;
        const int keep = line.end > run.at ? run.Count() : line.end == run.at ? run.stop : from;
        int index = from;
        std::erase_if(out.chars, [&](const LineChar& c) { return c.length == 0 && index++ >= keep; });
    }
    return out;
}

LineGeometry RichDocument::Geometry(const LineSpan& line) const { return GeometryOf(line, NoRun{}); }

LineSpan RichDocument::LayOutWith(ShownRun& run, Pos start) const {
    TextReader reader(text_);
    return LayOutLine(reader, Length(), start, *measure_, width_, blocks_, [&](Pos m) { return CutAt(m, start); }, NoPlacement{}, run);
}

LineGeometry RichDocument::GeometryWith(ShownRun& run, const LineSpan& line) const { return GeometryOf(line, run); }

Pos RichDocument::CutAt(Pos m, Pos scanned) const {
    const Pos point = m * blocks_.size, length = Length();
    if (m < 1 || point >= length) return -1;
    const Pos blockStart = point - blocks_.size;
    if (scanned > blockStart && text_.LastBreakIn(blockStart, std::min(scanned, point)) >= 0) return -1;
    TextReader byteAt(text_);
    if (IsBreakByte(byteAt(point))) return -1;
    Pos cut = point - blocks_.Lookback();
    while (cut < point) cut += UnitLength(byteAt, cut, length);
    if (cut >= length || IsBreakByte(byteAt(cut))) return -1;
    return cut;
}

Pos RichDocument::SegmentStart(Pos p) const {
    p = Clamp(p);
    const Pos length = Length();
    TextReader byteAt(text_);
    // Between CR and LF is inside the break: the line is the one before it.
    if (InsideBreak(byteAt, p, length)) --p;
    const Pos size = blocks_.size, k = p / size;
    // The searched span reaches back two blocks: where it holds no break, the point at the start of
    // block k - 1 cuts (or k is below 2 and the text's start is the answer).
    const Pos from = std::max<Pos>(0, (k - 2) * size);
    const Pos lastBreak = text_.LastBreakIn(from, p);
    Pos start = lastBreak >= 0 ? lastBreak + 1 : 0;
    // A cut after that break: the cut of block k needs none in the block before it, that of block
    // k - 1 none in the block before that.
    for (Pos m = k; m >= std::max<Pos>(k - 1, 1); --m) {
        if (lastBreak >= (m - 1) * size) continue;
        const Pos cut = CutAt(m, (m - 1) * size);
        if (cut >= 0 && cut <= p && cut > start) {
            start = cut;
            break;
        }
    }
    return start;
}

Pos RichDocument::CharacterStart(Pos p) const {
    p = Clamp(p);
    TextReader byteAt(text_);
    // A byte that is not a lead byte ends a character, whatever came before it and wherever the
    // cuts fall; a longer run of lead bytes is paired from where the layout would start.
    Pos from = LastCommonStart(byteAt, p, std::max<Pos>(0, p - blocks_.Lookback()));
    if (from > 0 && IsBig5Lead(byteAt(from - 1))) from = SegmentStart(p);
    Pos start = from;
    ForEachCharacter(from, p, [&start, p](Pos at, int length) { start = at + length <= p ? at + length : at; });
    return start;
}

bool RichDocument::CutMayRegroup(Pos point) const {
    if (point < 0 || point > Length()) return false;
    return bytefold::CutMayRegroup(TextReader(text_), point, blocks_);
}

void RichDocument::Forget(Pos at) const {
    numbered_ = NumberedLine{};
    if (wrap_.from < 0) return;
    // A line start s stays while the edit is past the bytes that decided it, which reach s + 1.
    if (at < wrap_.from + 2) {
        wrap_ = WrapCache{};
        return;
    }
    const auto cut = std::lower_bound(wrap_.starts.begin(), wrap_.starts.end(), at - 1);
    wrap_.starts.erase(cut, wrap_.starts.end());
    wrap_.reached = std::min(wrap_.reached, at - 2);
}

LineSpan RichDocument::LineAt(Pos p) const {
    p = Clamp(p);
    if (wrap_.from < 0 || p < wrap_.from || p > wrap_.reached) {
        const Pos from = SegmentStart(p);
        wrap_ = WrapCache{from, from, {from}};
    }
    // From the last remembered line at or before p, remembering more on the way.
    const auto it = std::upper_bound(wrap_.starts.begin(), wrap_.starts.end(), p);
    const std::size_t index = static_cast<std::size_t>(it - wrap_.starts.begin()) - 1;
    Pos line = static_cast<Pos>(index) * kRememberEvery;
    LineSpan span = LayOutAt(wrap_.starts[index]);
    while (span.next >= 0 && span.next <= p) {
        ++line;
        if (line % kRememberEvery == 0 && static_cast<std::size_t>(line / kRememberEvery) == wrap_.starts.size()) {
            wrap_.starts.push_back(span.next);
        }
        span = LayOutAt(span.next);
    }
    wrap_.reached = std::max(wrap_.reached, span.end);
    return span;
}

std::optional<LineSpan> RichDocument::NextLine(const LineSpan& line) const {
    if (line.next < 0) return std::nullopt;
    return LayOutAt(line.next);
}

std::optional<LineSpan> RichDocument::PreviousLine(const LineSpan& line) const {
    if (line.start <= 0) return std::nullopt;
    return LineAt(line.start - 1);
}

namespace {
constexpr Pos kUnbounded = std::numeric_limits<Pos>::max();  // for a walk by number that no line number or position stops
}  // namespace

RichDocument::NumberedLine RichDocument::WalkByNumber(Pos line, Pos upTo) const {
    const bool fromNumbered = numbered_.number >= 0 && numbered_.number <= line && numbered_.span.start <= upTo;
    NumberedLine at = fromNumbered ? numbered_ : NumberedLine{0, LayOutAt(0)};
    while (at.number < line && at.span.next >= 0 && at.span.next <= upTo) {
        at.span = LayOutAt(at.span.next);
        ++at.number;
    }
    return numbered_ = at;
}

std::optional<LineSpan> RichDocument::Line(Pos line) const {
    if (line < 0) return std::nullopt;
    const NumberedLine at = WalkByNumber(line, kUnbounded);
    if (at.number < line) return std::nullopt;
    return at.span;
}

Pos RichDocument::LineCount() const { return WalkByNumber(kUnbounded, kUnbounded).number + 1; }

std::string RichDocument::LineText(Pos line) const {
    const auto span = Line(line);
    return span ? TextRange(span->start, span->end - span->start) : std::string();
}

Pos RichDocument::LineFromPosition(Pos p) const { return WalkByNumber(kUnbounded, Clamp(p)).number; }

void RichDocument::ReplaceLine(Pos line, std::string_view text) {
    const auto span = Line(line);
    if (span) return Replace(span->start, span->end - span->start, text);
    // A line that does not exist has nothing replaced, and, this not being the user's edit, the
    // history is forgotten all the same; nobody is told of anything, as nothing else changed.
    history_.Clear();
}

// ---- selection and colour ----

void RichDocument::NotifySelection() {
    for (auto* c : clients_) c->OnSelectionChanged();
}

void RichDocument::SetSelStart(Pos p) {
    selStart_ = selEnd_ = caret_ = Clamp(p);
    NotifySelection();
}

void RichDocument::SetSelLength(Pos n) {
    selEnd_ = selStart_ + std::clamp<Pos>(n, 0, Length() - selStart_);
    caret_ = selEnd_;
    NotifySelection();
    for (auto* c : clients_) c->OnCaretShouldBeVisible();
}

void RichDocument::SetSelection(Pos anchor, Pos caret) {
    anchor = Clamp(anchor);
    caret_ = Clamp(caret);
    selStart_ = std::min(anchor, caret_);
    selEnd_ = std::max(anchor, caret_);
    NotifySelection();
}

void RichDocument::SetSelColour(TColor colour) { Recolour(selStart_, selEnd_, 1, colour); }

void RichDocument::Recolour(Pos from, Pos to, Pos stride, TColor colour) {
    history_.Clear();  // not undoable
    if (from >= to) return;
    text_.Paint(from, to, stride, PaletteIndex(colour));
    for (auto* c : clients_) c->OnColoursChanged(from, to);
    BYTEFOLD_CHECK_AFTER("Recolour");
}

std::uint8_t RichDocument::PaletteIndex(TColor colour) {
    std::size_t i = 1;
    while (i < palette_.size() && palette_[i] != colour) ++i;
    if (i == palette_.size()) {
        if (palette_.size() == 256) throw std::length_error("too many distinct colours in one document");
        palette_.push_back(colour);
    }
    return static_cast<std::uint8_t>(i);
}

void RichDocument::ColourEvery(Pos stride, Pos last, TColor colour) {
    const Pos length = Length();
    const bool any = stride > 0 && last >= 0;
    // A call that colours nothing still forgets the history, as every colouring does.
    Recolour(0, any ? std::min(last, length - 1) + 1 : 0, any ? stride : 1, colour);
    if (!any) return;
    // Where the last step of the loop leaves the selection.
    selStart_ = Clamp(last - last % stride);
    selEnd_ = caret_ = std::min(selStart_ + 1, length);
    NotifySelection();
    for (auto* c : clients_) c->OnCaretShouldBeVisible();
    BYTEFOLD_CHECK_AFTER("ColourEvery");
}

namespace {

// The run of one colour around virtual position v inside a piece, in virtual positions, when its
// points have a colour other than the rest (pointsDiffer); else the whole piece.
std::pair<Pos, Pos> RunInPiece(const Piece& piece, Pos v, bool pointsDiffer) {
    const Pos first = piece.offset, end = piece.offset + piece.length;
    if (!pointsDiffer) return {first, end};
    const Pos stride = piece.markStride, from = piece.markFrom;
    const Pos lastPoint = from + (piece.markTo - 1 - from) / stride * stride;
    const bool onPoint = v >= from && v <= lastPoint && (v - from) % stride == 0;
    if (onPoint) {
        // Points next to each other only with stride 1; otherwise a point is a run of its own.
        if (stride > 1) return {v, v + 1};
        return {std::max(first, from), std::min(end, lastPoint + 1)};
    }
    // Between the points on either side of v, or the piece's own ends where there are none.
    const Pos before = v > from ? from + (std::min(v - 1, lastPoint) - from) / stride * stride + 1 : first;
    const Pos after = v < from ? from : (v < lastPoint ? from + ((v - from) / stride + 1) * stride : end);
    return {std::max(first, before), std::min(end, after)};
}

}  // namespace

std::pair<Pos, Pos> RichDocument::ColourRun(Pos p, Pos lo, Pos hi) const {
    lo = std::max<Pos>(lo, 0);
    hi = std::min(hi, Length());
    if (p < lo || p >= hi) return {p, p};
    const auto pointsDiffer = [this](const Piece& piece) {
        return piece.HasMarks() && palette_[piece.colour] != palette_[piece.markColour];
    };
    const std::size_t i = text_.Find(p);
    const Piece& here = text_.PieceAt(i);
    const Pos hereBase = here.Shift(text_.PieceStart(i));  // virtual = position + base
    const TColor colour = palette_[here.ColourAt(p + hereBase)];
    const auto [vFrom, vTo] = RunInPiece(here, p + hereBase, pointsDiffer(here));
    Pos from = vFrom - hereBase, to = vTo - hereBase;
    // Into the neighbouring pieces while the run reaches their edge and they go on with its colour.
    for (std::size_t j = i; from > lo && j > 0 && from == text_.PieceStart(j);) {
        --j;
        const Piece& piece = text_.PieceAt(j);
        const Pos base = piece.Shift(text_.PieceStart(j));
        const Pos last = from - 1 + base;
        if (palette_[piece.ColourAt(last)] != colour) break;
        from = RunInPiece(piece, last, pointsDiffer(piece)).first - base;
    }
    for (std::size_t j = i; to < hi && j + 1 < text_.PieceCount() && to == text_.PieceStart(j) + text_.PieceAt(j).length;) {
        ++j;
        const Piece& piece = text_.PieceAt(j);
        const Pos base = piece.Shift(text_.PieceStart(j));
        const Pos first = to + base;
        if (palette_[piece.ColourAt(first)] != colour) break;
        to = RunInPiece(piece, first, pointsDiffer(piece)).second - base;
    }
    return {std::max(from, lo), std::min(to, hi)};
}

void RichDocument::Check() const {
    text_.Check();
    history_.Check();
    const auto fail = [](const std::string& what) { throw std::logic_error("RichDocument: " + what); };
    if (!(0 <= selStart_ && selStart_ <= selEnd_ && selEnd_ <= Length())) fail("the selection is outside the text");
    if (caret_ != selStart_ && caret_ != selEnd_) fail("the caret is at neither end of the selection");
    if (wrap_.from >= 0) {
        if (wrap_.starts.empty() || wrap_.starts[0] != wrap_.from) fail("the wrap cache does not start where its walk began");
        if (!std::is_sorted(wrap_.starts.begin(), wrap_.starts.end())) fail("the wrap cache is out of order");
        if (wrap_.reached < wrap_.from || wrap_.starts.back() > wrap_.reached + 1 || wrap_.reached > Length())
            fail("the wrap cache reaches outside the text it walked");
        if (SegmentStart(wrap_.from) != wrap_.from) fail("the wrap cache's walk does not begin at a line start that no wrap decides");
    }
}

}  // namespace bytefold
