// The painted view as screen readers see it (Qt accessibility, AT-SPI on Linux): an editable
// multi-line text with a caret and a selection, and events that tell what changed.
//
// Offsets are characters, as screen readers count them, not the document's byte positions: the
// characters of the displayed lines, as the document's layout groups the bytes (the same pairs,
// the same cuts of long paragraphs), where a Big5 pair that decodes is one character and every
// other byte is one (a pair that does not decode shows as two placeholders, as the view draws it,
// and CR LF is the two characters "\r\n"). Counting the characters before a position means reading every byte
// before it, and the view may hold gigabytes, so what is exposed is a window of the text: all of
// it when it has at most kWindowBytes bytes, else kWindowBytes of it around the caret, moved when
// the caret comes near an edge that is not the text's own. Offsets count from the window's start,
// so they fit Qt's int; any text asked for is at most the window's. The window is kept decoded,
// with where its two-byte characters are, so that offsets and positions convert by a binary
// search; an edit inside it decodes only the characters it touched (a run or a moved window decodes
// it all, once per turn of the event loop, however many steps the document took).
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
    // Decodes the edit of this turn into the window, if it lies inside: the characters it took out
    // and put in, from offset `at`. False when the window has to be decoded anew.
    bool Patch(std::vector<char32_t>& removed, std::vector<char32_t>& inserted, int& at);
    // Where the window should start now: where it was, moved with the edits before it, unless the
    // caret has come near its edge.
    Pos ChooseStart() const;
    // Where a window from `start` ends: at most kWindowBytes on, where a character starts, and not
    // between a CR and its LF.
    Pos WindowEndFrom(Pos start) const;
    // Appends the characters of [from, to), which start and end where characters do; the offsets
    // of the two-byte ones go to pairs, counted from `first`, the offset of the first.
    void Decode(Pos from, Pos to, int first, std::vector<char32_t>& chars, std::vector<std::uint32_t>& pairs) const;

    RichView& view_;
    bool textChanged_ = false;
    bool selectionChanged_ = false;
    bool scheduled_ = false;
    bool built_;  // chars_ is the window's text: at first, when the text is empty
    Pos follow_ = 0;     // the window's start, moved with the edits before it
    // The edits since the window was decoded, as one: [editStart_, editOldEnd_) of the text then
    // is [editStart_, editNewEnd_) now.
    Pos editStart_ = 0, editOldEnd_ = 0, editNewEnd_ = 0;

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
