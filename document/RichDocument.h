// RichDocument: 8-bit text with a colour per byte, laid out in displayed lines; knows nothing of its views.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Graphics.h"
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
    // Same result as replacing lines line, line + 1, ... with piece(k) + "\r\n" for k = 0, 1, ...
    // while the line is the empty last line at the end of the text and the piece becomes exactly
    // one displayed line there. Stops at the first k that is not so; returns how many it did.
    template <class PieceAt>
    Pos AppendLines(Pos line, Pos count, PieceAt&& pieceAt);

    // Selection: [SelStart, SelStart + SelLength).
    Pos SelStart() const { return selStart_; }
    Pos SelLength() const { return selEnd_ - selStart_; }
    void SetSelStart(Pos p);                 // empty selection at p (clamped to the text)
    void SetSelLength(Pos n);                // n from the start, clamped; brings the caret into view
    void SetSelection(Pos anchor, Pos caret);  // for the view: caret is where typing goes
    Pos Caret() const { return caret_; }
    void SetSelColour(TColor colour);        // the selected bytes take this colour

private:
    Pos Clamp(Pos p) const { return p < 0 ? 0 : (p > Length() ? Length() : p); }
    LineSpan LayOutAt(Pos start) const {
        return LayOutLine([this](Pos q) { return bytes_.At(q); }, bytes_.Length(), start, *measure_, width_);
    }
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
    SplitVector<std::uint8_t> colours_;  // index into palette_; 0 is the default colour
    std::vector<TColor> palette_;
    TColor lastColour_ = 0;
    std::uint8_t lastColourIndex_ = 0;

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

template <class PieceAt>
Pos RichDocument::AppendLines(Pos line, Pos count, PieceAt&& pieceAt) {
    if (count <= 0) return 0;
    const std::optional<LineSpan> target = Line(line);
    const Pos at = Length();
    if (!target || target->next >= 0 || target->start != at) return 0;  // only the empty last line at the end
    Pos done = 0;
    Pos end = at;
    while (done < count) {
        const std::string_view piece = pieceAt(done);
        const Pos n = static_cast<Pos>(piece.size());
        const LineSpan shape = LayOutLine(
            [&](Pos q) { return q < n ? static_cast<unsigned char>(piece[static_cast<std::size_t>(q)]) : (q == n ? '\r' : '\n'); },
            n + 2, 0, *measure_, width_);
        if (shape.end != n || shape.next != n + 2) break;
        unsigned char* out = bytes_.Replace(end, 0, n + 2);
        if (n) std::memcpy(out, piece.data(), static_cast<std::size_t>(n));
        out[n] = '\r';
        out[n + 1] = '\n';
        end += n + 2;
        ++done;
        // The new empty last line is line + done, starting at `end`.
        if ((line + done) % kCheckpointEvery == 0) checkpoints_.push_back(end);
    }
    if (done == 0) return 0;
    const std::uint8_t colour = InheritedColour(at, 0);
    std::uint8_t* c = colours_.Replace(at, 0, end - at);
    std::memset(c, colour, static_cast<std::size_t>(end - at));
    known_ = line + done + 1;
    complete_ = true;
    if (cursorLine_ >= line) cursorLine_ = -1;
    auto shift = [&](Pos p) { return p >= at ? p + (end - at) : p; };
    selStart_ = shift(selStart_);
    selEnd_ = shift(selEnd_);
    caret_ = shift(caret_);
    NotifyText(at, 0, end - at);
    return done;
}

}  // namespace bytefold
