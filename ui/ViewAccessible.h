// The painted view as screen readers see it (Qt accessibility, AT-SPI on Linux): an editable
// multi-line text with a caret and a selection, and events that tell what changed.
//
// Offsets are characters, as screen readers count them, not the document's byte positions: a
// Big5 lead and trail byte that decode to a character are one character; every other byte is one
// (a pair that does not decode shows as two placeholders, as the view draws it, and CR LF is the
// two characters "\r\n"). Counting the characters before a position means reading every byte
// before it, and the view may hold gigabytes, so what is exposed is a window of the text: all of
// it when it has at most kWindowBytes bytes, else kWindowBytes of it around the caret, moved when
// the caret comes near an edge that is not the text's own. Offsets count from the window's start,
// so they fit Qt's int; any text asked for is at most the window's. The window is decoded once per
// change (a paste or a run, not a byte at a time) and kept with where its two-byte characters are,
// so that offsets and positions convert by a binary search.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "document/RichDocument.h"

namespace bytefold {

class RichView;

class ViewAccessibility final : private DocumentClient {
public:
    static constexpr Pos kWindowBytes = Pos{1} << 20;

    explicit ViewAccessibility(RichView& view);
    ~ViewAccessibility() override;
    ViewAccessibility(const ViewAccessibility&) = delete;
    ViewAccessibility& operator=(const ViewAccessibility&) = delete;

    RichView& View() const { return view_; }

    // Brings the window up to date with the document and, when a screen reader listens, tells it
    // what changed since it was last told: at most one text, one selection and one caret event.
    // Runs by itself once per turn of the event loop after a change; every query runs it first.
    void Sync();

    // The window, as of the last Sync.
    Pos WindowStart() const { return start_; }
    Pos WindowEnd() const { return start_ + bytes_; }
    int CharacterCount() const { return static_cast<int>(chars_.size()); }
    char32_t CharAt(int offset) const { return chars_[static_cast<std::size_t>(offset)]; }
    // Characters [from, to), clamped to the window.
    QString Text(int from, int to) const;
    // The offset of a byte position, clamped to the window. A position inside a two-byte
    // character gives that character's offset, or the next one with roundUp.
    int OffsetOf(Pos p, bool roundUp = false) const;
    // The byte position of an offset, clamped to the window.
    Pos PositionOf(int offset) const;
    int Caret() const { return caret_; }
    // The selection, or -1, -1 when it is empty (or lies outside the window).
    int SelectionStart() const { return selStart_; }
    int SelectionEnd() const { return selEnd_; }

private:
    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override;
    void OnSelectionChanged() override;
    void Schedule();
    void Update(bool tell);
    // Where the window should start now: where it was, moved with the edits before it, unless the
    // caret has come near its edge.
    Pos ChooseStart() const;
    // The nearest position at or before p where a character starts.
    Pos CharacterStartAtOrBefore(Pos p) const;
    void Decode(Pos start, std::vector<char32_t>& chars, std::vector<std::uint32_t>& pairs, Pos& bytes) const;

    RichView& view_;
    bool textChanged_ = false;
    bool selectionChanged_ = false;
    bool scheduled_ = false;
    bool built_ = true;  // chars_ is the window's text (the empty text's, at first)
    Pos follow_ = 0;     // the window's start, moved with the edits before it

    Pos start_ = 0;
    Pos bytes_ = 0;
    std::vector<char32_t> chars_;
    std::vector<std::uint32_t> pairs_;  // offsets of the two-byte characters, in order
    int caret_ = 0;
    int selStart_ = -1, selEnd_ = -1;
};

// Makes Qt ask this layer for RichView's accessible interface; calling it again does nothing.
void InstallViewAccessibility();

}  // namespace bytefold
