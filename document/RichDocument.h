// RichDocument: 8-bit text with a colour per byte, laid out in displayed lines; knows nothing of its views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Graphics.h"
#include "document/ColourMap.h"
#include "document/LineLayout.h"
#include "document/Measure.h"
#include "document/SplitVector.h"

namespace bytefold {

using Pos = std::int64_t;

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
    // its use here. Everything is laid out again from the start, lazily.
    void SetLayout(const Measure* measure, int width);
    int LayoutWidth() const { return width_; }
    const Measure& LayoutMeasure() const { return *measure_; }

    // The colour of bytes nobody coloured: the view's font colour.
    TColor DefaultColour() const { return palette_[0]; }
    void SetDefaultColour(TColor colour);

    // Text, one position per byte.
    Pos Length() const { return bytes_.Length(); }
    std::string Text() const { return TextRange(0, Length()); }
    std::string TextRange(Pos from, Pos count) const;
    unsigned char ByteAt(Pos p) const { return bytes_.At(p); }
    TColor ColourAt(Pos p) const { return palette_[colours_.At(p)]; }
    // Whole text becomes `text`, every byte in the default colour; the selection goes to 0.
    void SetText(std::string_view text);
    void Clear() { SetText({}); }
    // Replaces [at, at + removed) by `text`, which takes the colour of the byte before `at`
    // (of the byte after the removed ones at the start; the default in an empty text).
    void Replace(Pos at, Pos removed, std::string_view text);
    void Insert(Pos at, std::string_view text) { Replace(at, 0, text); }
    void Erase(Pos at, Pos count) { Replace(at, count, {}); }

    // Displayed lines, counted from 0. Each holds at least one character, but an empty line.
    std::optional<LineSpan> Line(Pos line);
    Pos LineCount();
    std::string LineText(Pos line);
    Pos LineFromPosition(Pos p);
    // Replaces the characters of displayed line `line` (not its break) by `text`; nothing when
    // the line does not exist.
    void ReplaceLine(Pos line, std::string_view text);
    // Consecutive slices of one text: slice k is the part of `text` from the 1-based index
    // firstIndex + k * width, at most width bytes (empty when that index is outside the text or
    // width is negative).
    struct Slices {
        std::string_view text;
        Pos firstIndex;
        Pos width;
        std::string_view operator[](Pos k) const;
    };
    // Same result as replacing lines first, first + 1, ... in turn with slices[k] + "\r\n" for
    // k = 0, 1, ... below count, done in one sweep. Only while nothing is coloured, line `first`
    // starts a paragraph and each slice makes exactly one displayed line; stops at the first that
    // would not. Returns how many lines it replaced.
    Pos ReplaceLines(Pos first, Pos count, const Slices& slices);

    // Selection: [SelStart, SelStart + SelLength).
    Pos SelStart() const { return selStart_; }
    Pos SelLength() const { return selEnd_ - selStart_; }
    // Empty selection at p (clamped to the text).
    void SetSelStart(Pos p) {
        selStart_ = selEnd_ = caret_ = Clamp(p);
        if (!clients_.empty()) NotifySelection();
    }
    // The selection runs n positions from its start, clamped to the text; the caret should be seen.
    void SetSelLength(Pos n) {
        selEnd_ = selStart_ + (n < 0 ? 0 : (n > Length() - selStart_ ? Length() - selStart_ : n));
        caret_ = selEnd_;
        if (!clients_.empty()) {
            NotifySelection();
            for (auto* c : clients_) c->OnCaretShouldBeVisible();
        }
    }
    // Same result as, for p = 0, stride, 2 * stride, ... up to and including last: an empty
    // selection at p, then one position selected and coloured.
    void ColourEvery(Pos stride, Pos last, TColor colour);
    void SetSelection(Pos anchor, Pos caret);  // for the view: caret is where typing goes
    Pos Caret() const { return caret_; }
    // The selected bytes take this colour.
    void SetSelColour(TColor colour) {
        if (selEnd_ == selStart_) return;
        colours_.Paint(selStart_, selEnd_, 1, colour == lastColour_ ? lastColourIndex_ : PaletteIndex(colour));
        for (auto* c : clients_) c->OnColoursChanged(selStart_, selEnd_);
    }

private:
    Pos Clamp(Pos p) const { return p < 0 ? 0 : (p > Length() ? Length() : p); }
    LineSpan LayOutAt(Pos start) const {
        return LayOutLine([this](Pos q) { return bytes_.At(q); }, bytes_.Length(), start, *measure_, width_);
    }
    // Whether `piece` followed by CR LF lays out as exactly one displayed line.
    bool IsOneLine(std::string_view piece) const;
    // Lays out the next unknown line, extending the known prefix by one.
    LineSpan ExtendKnown();
    // The known line that holds position p (start <= p), with its predecessor when there is one.
    struct Found {
        Pos line;
        LineSpan span;
        std::optional<LineSpan> before;
    };
    Found FindKnown(Pos p);
    LineSpan LayOutKnown(Pos line);  // a laid-out line, again
    // Forgets every laid-out line that an edit at p may change.
    void Invalidate(Pos p);
    void Remember(Pos line, const LineSpan& span, const std::optional<LineSpan>& before);
    void ResetLayout();
    std::uint8_t PaletteIndex(TColor colour);
    std::uint8_t InheritedColour(Pos at, Pos removed) const;

    void NotifyText(Pos at, Pos removed, Pos inserted) {
        for (auto* c : clients_) c->OnTextReplaced(at, removed, inserted);
    }
    void NotifySelection() {
        for (auto* c : clients_) c->OnSelectionChanged();
    }

    static constexpr Pos kCheckpointEvery = 64;

    SplitVector<unsigned char> bytes_;
    ColourMap colours_;            // index into palette_ per byte; 0 is the default colour
    std::vector<TColor> palette_;  // [0] the default; the others as first used
    TColor lastColour_ = clBlue;
    std::uint8_t lastColourIndex_ = 1;

    FixedPitchMeasure fixedPitch_;
    const Measure* measure_ = &fixedPitch_;
    int width_ = 20;

    // Lines [0, known_) are laid out; line known_ starts at frontier_ unless complete_.
    std::vector<Pos> checkpoints_;  // start of line m * kCheckpointEvery, for each laid-out one
    Pos known_ = 0;
    Pos frontier_ = 0;
    bool complete_ = false;
    // The last line looked up and the one before it: lookups and edits move forward in small steps.
    Pos cursorLine_ = -1;
    LineSpan cursor_;
    bool cursorHasBefore_ = false;
    LineSpan cursorBefore_;

    Pos selStart_ = 0, selEnd_ = 0, caret_ = 0;
    std::vector<DocumentClient*> clients_;
};

}  // namespace bytefold
