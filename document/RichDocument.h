// RichDocument: 8-bit text with a colour per byte, laid out in displayed lines; knows nothing of its views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ChunkText.h"
#include "core/Graphics.h"
#include "core/Position.h"
#include "document/LineLayout.h"
#include "document/Measure.h"
#include "document/PieceTable.h"
#include "document/UndoHistory.h"

namespace bytefold {

// Which side of an edit a position at its start or inside its removed bytes goes to.
enum class EditSide { Before, After };

// Where a kept position lands when [at, at + removed) became `inserted` bytes: one before the edit
// stays, one after it moves with the bytes after it, and one at the edit's start or inside the
// removed bytes goes to the edit's start (Before: where a view's top line stays) or to the end of
// what was inserted (After: where the caret goes).
inline Pos FollowEdit(Pos p, Pos at, Pos removed, Pos inserted, EditSide side = EditSide::Before) {
    if (p < at || (p == at && side == EditSide::Before)) return p;
    if (p >= at + removed) return p + inserted - removed;
    return side == EditSide::Before ? at : at + inserted;
}

// What a view of the document hears about; every call comes after the change is made.
class DocumentClient {
public:
    virtual ~DocumentClient() = default;
    virtual void OnTextReplaced(Pos /*at*/, Pos /*removed*/, Pos /*inserted*/) {}
    virtual void OnColoursChanged(Pos /*from*/, Pos /*to*/) {}
    virtual void OnSelectionChanged() {}
    virtual void OnCaretShouldBeVisible() {}
    virtual void OnLayoutReset() {}
};

class RichDocument {
public:
    explicit RichDocument(TColor defaultColour = clWindowText);
    RichDocument(const RichDocument&) = delete;
    RichDocument& operator=(const RichDocument&) = delete;

    void AddClient(DocumentClient* client);
    void RemoveClient(DocumentClient* client);

    // Layout: how wide each character is and how wide a line may be. The measure must outlive
    // its use here.
    void SetLayout(const Measure* measure, int width);
    int LayoutWidth() const { return width_; }
    const Measure& LayoutMeasure() const { return *measure_; }

    // The colour of bytes nobody coloured: the view's font colour.
    TColor DefaultColour() const { return palette_[0]; }
    void SetDefaultColour(TColor colour);

    // Text, one position per byte.
    Pos Length() const { return text_.Length(); }
    std::string Text() const { return TextRange(0, Length()); }
    std::string TextRange(Pos from, Pos count) const;
    unsigned char ByteAt(Pos p) const { return text_.At(p); }
    TColor ColourAt(Pos p) const { return palette_[text_.ColourAt(p)]; }
    // The longest stretch [from, to) of [lo, hi) that holds p and whose positions all have p's
    // colour; {p, p} when p is outside [lo, hi) or the text. A piece's points make its runs' ends
    // arithmetic, so the cost is the pieces the run spans, at most hi - lo of them.
    std::pair<Pos, Pos> ColourRun(Pos p, Pos lo, Pos hi) const;
    const PieceTable& Pieces() const { return text_; }
    // Whether the text is still (pieces of) the shared text whose owner stands for `memory`.
    // Pieces pasted from elsewhere count too.
    bool Shows(const void* memory) const { return text_.Holds(memory); }
    // Whole text becomes the given one, every byte in the default colour; the selection goes to 0.
    // A shared text is kept, not copied; a chunk text is kept as its description over its source.
    void SetText(std::string_view text);
    void SetText(const SharedText& text);
    void SetText(const ChunkText& chunks);
    void Clear() { SetText(std::string_view()); }
    // Replaces [at, at + removed) by `text`, which takes the colour of the byte before `at`
    // (of the byte after the removed ones at the start; the default in an empty text).
    void Replace(Pos at, Pos removed, std::string_view text);
    void Insert(Pos at, std::string_view text) { Replace(at, 0, text); }
    void Erase(Pos at, Pos count) { Replace(at, count, {}); }

    // The user's own edits: as Replace, and kept so that Undo can take them back (a run of typing,
    // of Backspace or of Delete as one step) and Redo make them again. Every other change of the
    // text or its colours (Replace, SetText, colouring) forgets them all: those are not undoable.
    void Edit(Pos at, Pos removed, std::string_view text, EditKind kind = EditKind::Other);
    // The same with pieces of other texts inserted as they are (a paste of a copy, blocks read
    // from another program), in the colour inserted text takes: the cost is their number, not
    // their bytes.
    void Edit(Pos at, Pos removed, const SharedPieces& pieces, EditKind kind = EditKind::Other);
    bool CanUndo() const { return history_.CanUndo(); }
    bool CanRedo() const { return history_.CanRedo(); }
    // Each returns false when there is nothing to do. Undo selects the text it brings back (or puts
    // the caret where the taken-back text was); Redo puts the caret after what it puts back.
    bool Undo();
    bool Redo();

    // How long paragraphs are cut (see BlockCuts): tests make blocks small so that cuts fall in
    // tiny texts. At least 4 bytes.
    void SetBlockSize(Pos size);
    Pos BlockSize() const { return blocks_.size; }

    // Displayed lines, found from positions: only the lines asked for are laid out, each from the
    // nearest line start before it that no wrap decides (a break's end, a block cut) or from a
    // remembered line, so no more than a few blocks of text are laid out for any of them.
    LineSpan LineAt(Pos p) const;  // the line that holds p (clamped to the text)
    std::optional<LineSpan> NextLine(const LineSpan& line) const;
    // Where each character of a line found here is placed, by the same walk that found the line.
    LineGeometry Geometry(const LineSpan& line) const;
    std::optional<LineSpan> PreviousLine(const LineSpan& line) const;
    // The same for a line as it is shown with characters the text does not hold (see ShownRun);
    // each sets run.stop. The lines before the one that holds run.at keep their ends: the run
    // only widens what follows it.
    LineSpan LayOutWith(ShownRun& run, Pos start) const;
    LineGeometry GeometryWith(ShownRun& run, const LineSpan& line) const;
    // Characters as the layout groups the bytes (see WalkCharacters), found without laying out:
    // a Big5 pair is one, every other byte one, a break's bytes each one, no pair across a cut.
    // The nearest position at or before p (clamped to the text) where a character starts; it reads
    // back at most a quarter block, or to the line start SegmentStart finds, never further.
    Pos CharacterStart(Pos p) const;
    // each(at, length) for every character from `from`, where one starts, that starts before `to`.
    template <class Each>
    void ForEachCharacter(Pos from, Pos to, Each&& each) const {
        ForEachCharacter(TextReader(text_), from, to, each);
    }
    // The same, reading the bytes of [from, to] through byteAt(position): a copy of them the caller
    // holds anyway. The cuts are still found in the text.
    template <class ByteAt, class Each>
    void ForEachCharacter(ByteAt&& byteAt, Pos from, Pos to, Each&& each) const {
        WalkCharacters(byteAt, Length(), from, std::min(to, Length()), blocks_, [this](Pos m, Pos scanned) { return CutAt(m, scanned); },
                       each);
    }
    // Whether a cut at `point` (a block point of this text, or where one was before an edit moved
    // the bytes) may group characters otherwise than pairing from before it: see CutMayRegroup.
    bool CutMayRegroup(Pos point) const;
    // Displayed lines by number, counted from 0, walking from the start (or from the line last
    // numbered): for small texts and tests. Each holds at least one character, but an empty line.
    std::optional<LineSpan> Line(Pos line) const;
    Pos LineCount() const;
    std::string LineText(Pos line) const;
    Pos LineFromPosition(Pos p) const;
    // Replaces the characters of displayed line `line` (not its break) by `text`; nothing when
    // the line does not exist.
    void ReplaceLine(Pos line, std::string_view text);

    // Selection: [SelStart, SelStart + SelLength).
    Pos SelStart() const { return selStart_; }
    Pos SelLength() const { return selEnd_ - selStart_; }
    // Empty selection at p (clamped to the text).
    void SetSelStart(Pos p);
    // The selection runs n positions from its start, clamped to the text; the caret should be seen.
    void SetSelLength(Pos n);
    // Same result as, for p = 0, stride, 2 * stride, ... up to and including last: an empty
    // selection at p, then one position selected and coloured.
    void ColourEvery(Pos stride, Pos last, TColor colour);
    void SetSelection(Pos anchor, Pos caret);  // for the view: caret is where typing goes
    Pos Caret() const { return caret_; }
    // The selected bytes take this colour.
    void SetSelColour(TColor colour);

    // Throws std::logic_error naming what is broken: the pieces, the undo history, the selection inside the text,
    // the remembered lines of the wrap cache in order and inside their paragraph.
    void Check() const;

private:
    Pos Clamp(Pos p) const { return p < 0 ? 0 : (p > Length() ? Length() : p); }
    LineSpan LayOutAt(Pos start) const;
    template <class Run>
    LineGeometry GeometryOf(const LineSpan& line, Run&& run) const;
    // The cut that the point m * block size makes, or -1. The bytes from `scanned` to the point
    // are known to hold no break, so only the ones before `scanned` are searched.
    Pos CutAt(Pos m, Pos scanned) const;
    // The last line start at or before p that no wrap decides: 0, the end of a break or a cut.
    Pos SegmentStart(Pos p) const;
    // The whole text becomes these pieces, every byte in the default colour; the selection goes to 0.
    void ResetTo(std::vector<Piece> pieces, std::shared_ptr<const void> owner);
    // The points from, from + stride, ... below `to` take this colour.
    void Recolour(Pos from, Pos to, Pos stride, TColor colour);
    std::uint8_t PaletteIndex(TColor colour);
    std::uint8_t InheritedColour(Pos at, Pos removed) const;
    void TextChanged(Pos at, Pos removed, Pos inserted);
    // Clamps an edit of [at, at + removed) to the text; false when it would change nothing.
    bool ClampEdit(Pos& at, Pos& removed, std::string_view text) const;
    // [at, at + removed), inside the text, becomes a copy of `text` in the colour it inherits.
    void ReplaceBytes(Pos at, Pos removed, std::string_view text);
    // Records the user's edit that `change` makes of [at, at + removed) to `inserted` bytes.
    template <class Change>
    void Record(Pos at, Pos removed, Pos inserted, EditKind kind, Change&& change);
    // Makes a change of [at, at + removed) to `inserted` bytes with `change`, moves the selection
    // with it and tells the clients.
    template <class Change>
    void Apply(Pos at, Pos removed, Pos inserted, Change&& change);
    void Forget(Pos at) const;
    void NotifySelection();

    PieceTable text_;
    UndoHistory history_;
    std::vector<TColor> palette_;  // [0] the default; the others as first used

    FixedPitchMeasure fixedPitch_;
    const Measure* measure_ = &fixedPitch_;
    int width_ = 20;

    BlockCuts blocks_;
    // Lines walked last, from a segment start, with the start of every 64th of them, so that the
    // lines around a place asked for again are not laid out afresh from the segment's start.
    static constexpr Pos kRememberEvery = 64;
    struct WrapCache {
        Pos from = -1;             // where the walk began; -1 when nothing is remembered
        Pos reached = -1;          // every position in [from, reached] is found from a remembered start
        std::vector<Pos> starts;   // starts[i]: start of line kRememberEvery * i of the walk
    };
    mutable WrapCache wrap_;
    // The line last found by number: walks by number go on from it.
    struct NumberedLine {
        Pos number = -1;  // -1: none
        LineSpan span;
    };
    mutable NumberedLine numbered_;
    // The one walk of the lines by number: from the line last numbered, when it is at or before
    // line number `line` and position `upTo`, else from the first line; on to the next line while
    // there is one, the line reached is numbered below `line` and the next one starts at or
    // before `upTo`. The line it stops at is the one remembered.
    NumberedLine WalkByNumber(Pos line, Pos upTo) const;

    Pos selStart_ = 0, selEnd_ = 0, caret_ = 0;
    std::vector<DocumentClient*> clients_;
};

}  // namespace bytefold
