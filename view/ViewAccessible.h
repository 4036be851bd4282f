// The painted view as screen readers see it (Qt accessibility, AT-SPI on Linux): an editable
// multi-line text with a caret and a selection, and events that tell what changed.
//
// Offsets are characters, as screen readers count them, not the document's byte positions: the
// characters of the displayed lines, as the document's layout groups the bytes (the same pairs,
// the same cuts of long paragraphs), where a Big5 pair that decodes is one character and every
// other byte is one (a pair that does not decode shows as two placeholders, as the view draws it,
// and CR LF is the two characters "\r\n"). A reader is told each placeholder as its byte in
// words (" undecodable byte A1 ") and counts their characters: the window keeps the characters
// as drawn, and where its placeholders are, and converts. Counting the characters before a
// position means reading every byte before it, and the view may hold gigabytes, so what is
// exposed is a window of the text: all of it when it has at most kWindowBytes bytes, else about
// kWindowBytes of it around the caret. Offsets count from the window's start, so they fit Qt's
// int; any text asked for is at most the window's. The window is kept decoded, with where its
// two-byte characters are, so that offsets and positions convert by a binary search.
//
// An edit decodes again only the stretches whose grouping it can have changed (from the character
// before it to the next byte that starts a character whatever came before, and the same after any
// block cut that may pair a run of A1-FE bytes otherwise than before), and tells a reader what of
// them differs. The window moves only when the caret leaves its middle part (or edits made it far
// shorter or longer); moving decodes it whole, once, and is told by the caret's new offset alone:
// nothing of the text changed, and a reader reads it again from the caret.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "document/RichDocument.h"

class QAccessibleEvent;

namespace bytefold {

class RichView;

class ViewAccessibility final : private DocumentClient {
public:
    static constexpr Pos kWindowBytes = Pos{1} << 20;
    using Listener = void (*)(QAccessibleEvent* event);

    explicit ViewAccessibility(RichView& view);
    ~ViewAccessibility() override;
    ViewAccessibility(const ViewAccessibility&) = delete;
    ViewAccessibility& operator=(const ViewAccessibility&) = delete;

    RichView& View() const { return view_; }

    // Who is told: Qt's accessibility while a screen reader listens, or a listener set here for the
    // whole process, which is then handed every event instead, as Qt's update handler would be
    // (tests and benchmarks: Qt's offscreen platform has no accessibility to turn on). nullptr
    // gives the events back to Qt.
    static void SetListener(Listener listener);
    static bool Listening();

    // Brings the window up to date with the document and, when a screen reader listens, tells it
    // what changed since it was last told: a text event for each stretch that differs (one for
    // an edit, a few more where block cuts pair a run of A1-FE bytes anew), then at most one
    // selection and one caret event.
    // Runs by itself once per turn of the event loop after a change; every query runs it first.
    void Sync();

    // The window, as of the last Sync.
    Pos WindowStart() const { return start_; }
    Pos WindowEnd() const { return start_ + bytes_; }
    int CharacterCount() const { return static_cast<int>(chars_.size()); }
    char32_t CharAt(int offset) const { return chars_[static_cast<std::size_t>(offset)] & kCodeMask; }
    // Characters [from, to), clamped to the window, as a reader is told them.
    QString Text(int from, int to) const;

    // What a reader is told of a byte that shows as a placeholder: the byte in words, spoken as
    // such where a placeholder would be handed to speech as itself (and say nothing). A reader's
    // offsets count these words' characters: each placeholder is kUndecodableLength of them.
    static constexpr int kUndecodableLength = 21;  // " undecodable byte A1 "
    static QString UndecodableByte(unsigned char b);
    // The window's length in a reader's characters, the reader's offset where the character at
    // `offset` starts, the character that holds a reader's offset (both clamped), and the
    // reader's characters [from, to).
    int ReaderLength() const;
    int ReaderOffset(int offset) const;
    int OffsetOfReader(int readerOffset) const;
    QString ReaderText(int from, int to) const;
    // The offset of a byte position, clamped to the window. A position inside a two-byte
    // character gives that character's offset, or the next one with roundUp.
    int OffsetOf(Pos p, bool roundUp = false) const;
    // The byte position of an offset, clamped to the window.
    Pos PositionOf(int offset) const;
    int Caret() const { return caret_; }
    // The selection, or -1, -1 when it is empty (or lies outside the window, or is quiet).
    int SelectionStart() const { return selStart_; }
    int SelectionEnd() const { return selEnd_; }
    // A selection readers are neither told of nor shown, which a run moves through and leaves:
    // the procedure's, not the user's (a reader coming to the view would say it is selected).
    // QuietSelection(true) quiets every selection until QuietSelection(false), which quiets the
    // one the document has then for as long as it keeps it.
    void QuietSelection(bool running);

private:
    // A character of the window as kept: its code, with kPairBit set when it has two bytes, and
    // kJoinBit on the first of the two placeholders of a pair that does not decode (each stands
    // for one of its bytes, but an edit must not start decoding between them).
    static constexpr char32_t kPairBit = 0x80000000u;
    static constexpr char32_t kJoinBit = 0x40000000u;
    static constexpr char32_t kCodeMask = 0x001FFFFFu;
    // A placeholder's byte, which is what a reader is told of it.
    static constexpr int kByteShift = 21;
    static constexpr char32_t kByteMask = 0xFFu << kByteShift;
    // The characters [from, to) of the window as it was became `now`.
    struct Change {
        int from = 0, to = 0;
        std::vector<char32_t> now;
    };
    // A stretch [first, second) of the text now that an edit decodes again.
    using Stretch = std::pair<Pos, Pos>;
    // What a reader is told of a change: at its offset, the text removed and the text inserted.
    struct TextEvent {
        int at;
        QString removed, inserted;
    };
    // Which of the caret and the selection a reader is to be told moved.
    struct Moves {
        bool caret, selection;
    };
    static bool IsPlaceholder(char32_t c);
    static QString Told(const char32_t* chars, std::size_t count);
    template <class Is>
    static void Reindex(std::vector<std::uint32_t>& offsets, const Change& c, std::ptrdiff_t grow, Is is);

    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override;
    void OnSelectionChanged() override;
    void Schedule();
    // Sync's work: the window brought up to date, and with tell a reader told what changed.
    void Update(bool tell);
    // Update's steps, in order:
    // the window brought up to date with the edit, and with tell the events for it;
    void MakeEdit(bool tell, std::vector<TextEvent>& told);
    // the events for Patch's changes, made before they are applied (they carry what goes);
    void DescribeChanges(const std::vector<Change>& changes, std::vector<TextEvent>& told) const;
    // one event, for characters at `at` that were `was` and are `now`, unless they read alike;
    static void AddTextEvent(int at, std::span<const char32_t> was, std::span<const char32_t> now, std::vector<TextEvent>& told);
    // the caret and the selection recorded, and which of them moved;
    Moves RecordCaretAndSelection(bool windowMoved);
    // the events told, text first, then the selection and the caret.
    void TellEvents(const std::vector<TextEvent>& told, Moves moves) const;
    // Makes the edit of this turn in the window, which keeps its start: the changes, in order and
    // apart, as offsets of the window before it. False when the edit reaches before the window
    // or would grow it past twice its size: it is then decoded anew.
    bool Patch(std::vector<Change>& changes, Pos& end);
    // Patch's steps, in order:
    // where the window ends after the edit, or none when it must be decoded anew;
    std::optional<Pos> PatchedEnd(TextReader& byteAt) const;
    // the stretches of the text now whose characters the edit may have changed;
    std::vector<Stretch> Stretches(TextReader& byteAt, Pos target) const;
    // whether a cut at a block point may group the characters after it anew;
    bool CutDiffers(Pos point, bool isOwn, bool isBefore) const;
    // the window's end once its last stretch is decoded, and that stretch cut to it;
    Pos TrimmedEnd(Pos b, Pos target, TextReader& byteAt, std::vector<char32_t>& now, std::vector<std::uint32_t>& nowPairs) const;
    // where a decoded stretch is cut for comparing, as (old offset, new index);
    std::vector<std::pair<int, int>> Splits(Pos b, Pos c, Pos end, int oldTo, const std::vector<std::uint32_t>& nowPairs, int nowCount) const;
    // the changes that make the old characters between those cuts the new ones;
    void AddDifferences(int oldFrom, const std::vector<std::pair<int, int>>& splits, const std::vector<char32_t>& now, std::vector<Change>& changes) const;
    // one change, joined to the one before where it goes on from it;
    void AddChange(int from, int to, std::span<const char32_t> now, std::vector<Change>& changes) const;
    // more than a handful of changes made one.
    void MergeIfMany(std::vector<Change>& changes) const;
    // Applies changes made by Patch, the window then ending at `end`.
    void Apply(const std::vector<Change>& changes, Pos end);
    // The byte where the unit (character or pair of placeholders) that holds old byte p starts.
    Pos UnitStart(Pos p) const;
    // Decodes the window [start, its end) afresh.
    void Build(Pos start);
    // Decodes it afresh where it starts now (moved with the edits before it), unless it would not
    // fit there: then around the caret.
    void BuildWhereItWas();
    // Whether the window [start, end) may stay: the whole text when it is short, else a window of
    // reasonable size with the caret in its middle part.
    bool Fits(Pos start, Pos end) const;
    // The selection as readers are shown it, as offsets: -1, -1 when it is empty, outside the
    // window or quiet (which it stops being once the document's differs from the quiet one).
    std::pair<int, int> ShownSelection();
    // Where a window around the caret starts: half a window before it, where a character starts.
    Pos CentredStart() const;
    // A character start at or before p, not between a CR and its LF.
    Pos WindowBoundary(Pos p) const;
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
    std::vector<std::uint32_t> placeholders_;  // offsets of the placeholders, in order
    int caret_ = 0;
    int selStart_ = -1, selEnd_ = -1;
    enum class Quiet { None, Any, That } quiet_ = Quiet::None;
    Pos quietStart_ = 0, quietLength_ = 0;  // the selection quiet with Quiet::That
};

// Makes Qt ask this layer for RichView's accessible interface; calling it again does nothing.
void InstallViewAccessibility();

}  // namespace bytefold
