#include "view/ViewAccessible.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "view/Big5.h"
#include "view/QtColour.h"
#include "view/RichView.h"

namespace bytefold {

namespace {

constexpr char32_t kPlaceholder = Big5Codec::kPlaceholder;
// How far around an offset words and sentences are looked for: a query reads a bounded stretch,
// however long the line or the paragraph.
constexpr int kWordContext = 4096;
constexpr int kSentenceContext = 16384;

// What the break rules read of a character of the window: its byte where that is ASCII (a CR or
// an LF stands for itself), else 0, which no rule takes for a break.
unsigned char AsciiOf(char32_t c) { return c < 0x80 ? static_cast<unsigned char>(c) : 0; }

}  // namespace

// ---- the window ----

namespace {

ViewAccessibility::Listener listener = nullptr;

void Tell(QAccessibleEvent& event) {
    if (listener) {
        listener(&event);
    } else {
        QAccessible::updateAccessibility(&event);
    }
}

// The offset, among characters whose two-byte ones are at the offsets `pairs`, of the character
// that holds byte x counted from the first one's start (the next one's with roundUp).
int OffsetIn(const std::vector<std::uint32_t>& pairs, Pos x, bool roundUp) {
    // Pair k starts at byte pairs[k] + k: count the pairs whose trail byte is before x (at x or
    // before it, rounding down).
    std::size_t lo = 0, hi = pairs.size();
    while (lo < hi) {
        const std::size_t k = lo + (hi - lo) / 2;
        const Pos trail = static_cast<Pos>(pairs[k]) + static_cast<Pos>(k) + 1;
        if (roundUp ? trail < x : trail <= x) {
            lo = k + 1;
        } else {
            hi = k;
        }
    }
    return static_cast<int>(x - static_cast<Pos>(lo));
}

// The first block point after `after`, of the points at phase, phase + size, phase + 2 size...:
// where a long paragraph's layout may be cut.
Pos NextPoint(Pos after, Pos phase, Pos size) { return after + 1 + ((phase - after - 1) % size + size) % size; }

// The lengths of the longest common start of was and now, and of the longest common end of what
// it leaves, by `same`: what lies between them is what differs.
template <class Same>
std::pair<std::size_t, std::size_t> CommonEnds(std::span<const char32_t> was, std::span<const char32_t> now, Same same) {
    const std::size_t common = std::min(was.size(), now.size());
    std::size_t head = 0;
    while (head < common && same(was[head], now[head])) ++head;
    std::size_t tail = 0;
    while (tail < common - head && same(was[was.size() - 1 - tail], now[now.size() - 1 - tail])) ++tail;
    return {head, tail};
}

}  // namespace

bool ViewAccessibility::IsPlaceholder(char32_t c) { return (c & kCodeMask) == Big5Codec::kPlaceholder; }

QString ViewAccessibility::UndecodableByte(unsigned char b) {
    // Made once: a window of bytes that do not decode tells a million of them at a time.
    static const std::array<QString, 256> words = [] {
        std::array<QString, 256> all;
        for (int i = 0; i < 256; ++i) {
            all[static_cast<std::size_t>(i)] = QStringLiteral(" undecodable byte %1 ").arg(QString::number(i, 16).toUpper().rightJustified(2, QLatin1Char('0')));
        }
        return all;
    }();
    return words[b];
}

// The characters kept in the window as a reader is told them: each code, its bits aside, and
// each placeholder as its byte in words.
QString ViewAccessibility::Told(const char32_t* chars, std::size_t count) {
    std::size_t units = count;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t c = chars[i] & kCodeMask;
        units += c == kPlaceholder ? kUndecodableLength - 1 : c >= 0x10000 ? 1 : 0;
    }
    QString text(static_cast<qsizetype>(units), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t c = chars[i] & kCodeMask;
        if (c == kPlaceholder) {
            const QString words = UndecodableByte(static_cast<unsigned char>((chars[i] & kByteMask) >> kByteShift));
            out = std::copy(words.begin(), words.end(), out);
        } else if (c < 0x10000) {
            *out++ = QChar(static_cast<char16_t>(c));
        } else {
            *out++ = QChar(QChar::highSurrogate(c));
            *out++ = QChar(QChar::lowSurrogate(c));
        }
    }
    return text;
}

void ViewAccessibility::SetListener(Listener l) { listener = l; }

bool ViewAccessibility::Listening() { return listener != nullptr || QAccessible::isActive(); }

ViewAccessibility::ViewAccessibility(RichView& view) : view_(view), built_(view.Document().Length() == 0) {
    view_.Document().AddClient(this);
}

ViewAccessibility::~ViewAccessibility() { view_.Document().RemoveClient(this); }

// Notifications come by the million during a run: each only records that something changed.
void ViewAccessibility::OnTextReplaced(Pos at, Pos removed, Pos inserted) {
    follow_ = FollowEdit(follow_, at, removed, inserted);
    if (!textChanged_) {
        editStart_ = at;
        editOldEnd_ = at + removed;
        editNewEnd_ = at + inserted;
    } else {
        // The two edits as one: from the first byte either touched to the last, that end taken
        // back to the text before the first edit.
        const Pos end = std::max(editNewEnd_, at + removed);
        editOldEnd_ = end - editNewEnd_ + editOldEnd_;
        editNewEnd_ = end - removed + inserted;
        editStart_ = std::min(editStart_, at);
    }
    textChanged_ = true;
    Schedule();
}

void ViewAccessibility::OnSelectionChanged() {
    selectionChanged_ = true;
    Schedule();
}

void ViewAccessibility::Schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        &view_,
        [this] {
            scheduled_ = false;
            if (Listening()) {
                Update(true);
            } else if (textChanged_) {
                // Nobody to tell: keep no copy; a query builds the window afresh.
                textChanged_ = false;
                built_ = false;
                chars_ = {};
                pairs_ = {};
                placeholders_ = {};
            }
        },
        Qt::QueuedConnection);
}

void ViewAccessibility::Sync() { Update(Listening()); }

Pos ViewAccessibility::WindowBoundary(Pos p) const {
    const RichDocument& doc = view_.Document();
    p = doc.CharacterStart(p);
    if (InsideBreak([&doc](Pos q) { return doc.ByteAt(q); }, p, doc.Length())) --p;  // a CR LF stays whole
    return p;
}

Pos ViewAccessibility::WindowEndFrom(Pos start) const {
    const Pos length = view_.Document().Length();
    if (length - start <= kWindowBytes) return length;
    return std::max(start, WindowBoundary(start + kWindowBytes));
}

Pos ViewAccessibility::CentredStart() const {
    const RichDocument& doc = view_.Document();
    const Pos length = doc.Length();
    if (length <= kWindowBytes) return 0;
    const Pos latest = length - kWindowBytes;  // the start of a window that ends with the text
    const Pos wanted = std::clamp<Pos>(doc.Caret() - kWindowBytes / 2, 0, latest);
    const Pos start = WindowBoundary(wanted);
    // Rounded back inside a pair or a CR LF, a window that must reach the text's end would stop a
    // character short of it, and of the caret there: it starts after that pair instead.
    return wanted == latest && start < wanted ? start + 2 : start;
}

bool ViewAccessibility::Fits(Pos start, Pos end) const {
    const RichDocument& doc = view_.Document();
    const Pos length = doc.Length();
    if (length <= kWindowBytes) return start == 0 && end == length;
    if (start < 0 || end > length || end - start < kWindowBytes / 2 || end - start > 2 * kWindowBytes) return false;
    // The middle part: all but an eighth of a window at each edge that is not the text's own.
    const Pos caret = doc.Caret(), margin = kWindowBytes / 8;
    return (start == 0 || caret >= start + margin) && (end == length || caret <= end - margin);
}

void ViewAccessibility::Decode(Pos from, Pos to, int first, std::vector<char32_t>& chars, std::vector<std::uint32_t>& pairs) const {
    const Big5Codec& codec = view_.Codec();
    const RichDocument& doc = view_.Document();
    // What each byte alone reads as: line breaks and tabs are themselves to a reader, other
    // control bytes the symbols the view shows for them.
    std::array<char32_t, 256> single{};
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<unsigned char>(i);
        char32_t& shown = single[static_cast<std::size_t>(i)];
        if (IsBreakByte(b) || b == '\t') shown = b;
        else codec.Shown(&b, 1, [&](char32_t c, int) { shown = c == kPlaceholder ? c | char32_t{b} << kByteShift : c; });
    }
    // The bytes, and the one after them, so that no character read can leave the copy.
    const Pos copied = std::min(to + 1, doc.Length()) - from;
    std::string buffer(static_cast<std::size_t>(copied), '\0');
    doc.Pieces().CopyOut(from, copied, reinterpret_cast<unsigned char*>(buffer.data()));
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    // At most one character a byte: written in place, the rest given back after.
    const std::size_t base = chars.size();
    chars.resize(base + static_cast<std::size_t>(to - from));
    char32_t* const begin = chars.data() + base;
    char32_t* out = begin;
    // The characters are the lines' own: the document groups the bytes as its layout does.
    doc.ForEachCharacter([b, from](Pos q) { return b[q - from]; }, from, to, [&](Pos at, int length) {
        const unsigned char* c = b + (at - from);
        if (length == 1) {
            *out++ = single[*c];
            return;
        }
        // A pair without a character reads as two placeholders, joined so that a reader steps over both.
        codec.Shown(c, 2, [&](char32_t shown, int i) {
            if (shown == kPlaceholder) {
                *out++ = (i == 0 ? kPlaceholder | kJoinBit : kPlaceholder) | char32_t{c[i]} << kByteShift;
                return;
            }
            pairs.push_back(static_cast<std::uint32_t>(first + static_cast<int>(out - begin)));
            *out++ = shown | kPairBit;
        });
    });
    chars.resize(base + static_cast<std::size_t>(out - begin));
}

void ViewAccessibility::Build(Pos start) {
    const Pos end = WindowEndFrom(start);
    std::vector<char32_t> chars;
    std::vector<std::uint32_t> pairs;
    Decode(start, end, 0, chars, pairs);
    chars_.swap(chars);
    pairs_.swap(pairs);
    placeholders_.clear();
    for (std::size_t i = 0; i < chars_.size(); ++i) {
        if (IsPlaceholder(chars_[i])) placeholders_.push_back(static_cast<std::uint32_t>(i));
    }
    start_ = follow_ = start;
    bytes_ = end - start;
}

Pos ViewAccessibility::UnitStart(Pos p) const {
    int o = OffsetOf(p);
    if (o > 0 && (chars_[static_cast<std::size_t>(o - 1)] & kJoinBit) != 0) --o;
    return PositionOf(o);
}

bool ViewAccessibility::Patch(std::vector<Change>& changes, Pos& end) {
    TextReader byteAt(view_.Document().Pieces());
    end = WindowEnd();
    // Past the window and the byte after it, which decided where its last character ends.
    if (editStart_ > end + 1) return true;
    const std::optional<Pos> target = PatchedEnd(byteAt);
    if (!target) return false;
    end = *target;
    // Each stretch decoded, against the characters it had: the differences, split at the block
    // points so that a run regrouped alike on both sides of a cut leaves the rest of it out.
    const std::vector<Stretch> stretches = Stretches(byteAt, *target);
    const Pos delta = editNewEnd_ - editOldEnd_;
    const int count = CharacterCount();
    std::vector<char32_t> now;  // a stretch's characters and its pairs' offsets, the buffers kept
    std::vector<std::uint32_t> nowPairs;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto [b, c] = stretches[i];
        const bool last = c == *target;
        now.clear();
        nowPairs.clear();
        Decode(b, c, 0, now, nowPairs);
        if (last) end = TrimmedEnd(b, c, byteAt, now, nowPairs);
        const int oldFrom = i == 0 ? OffsetOf(b) : OffsetOf(b - delta);
        const int oldTo = last ? count : OffsetOf(c - delta);
        AddDifferences(oldFrom, Splits(b, c, end, oldTo, nowPairs, static_cast<int>(now.size())), now, changes);
    }
    MergeIfMany(changes);
    return true;
}

// Where the window ends once an edit that starts in it (or at its end) is made there, or none
// when it must be decoded anew instead: the edit reaches before it, or brings too much.
std::optional<Pos> ViewAccessibility::PatchedEnd(TextReader& byteAt) const {
    const Pos at = editStart_, oldEnd = editOldEnd_, newEnd = editNewEnd_;
    const Pos windowEnd = WindowEnd(), oldLength = view_.Document().Length() - (newEnd - oldEnd);
    // At the window's start the character before it may now take its first byte, or its LF
    // follow a CR.
    if (at < start_) return std::nullopt;
    if (at == start_ && start_ > 0) {
        const unsigned char before = byteAt(start_ - 1);
        if (IsBig5Lead(before) || before == '\r') return std::nullopt;
    }
    // The window grows with what is typed inside it or at the text's end, not past it.
    const Pos target = at < windowEnd || (at == windowEnd && windowEnd == oldLength) ? FollowEdit(windowEnd, at, oldEnd - at, newEnd - at, EditSide::After)
                                                                                     : windowEnd;
    // Typing and pastes may grow the window to twice its size; an edit that brings more than a
    // window of its own (a run's new text) is decoded anew around the caret instead, so that a
    // reader is told at most a window of it, and the next key does not outgrow the window and
    // tell it all again.
    if (target - start_ > 2 * kWindowBytes || newEnd - at > kWindowBytes) return std::nullopt;
    return target;
}

// The stretches of the text now to decode again, each from a character start both texts share to
// the next: from the character that holds the byte two before the edit (the characters before
// it, and the cuts that decide them, read no byte of the edit) to the first common start after
// it, and from before each block point past it where a cut may pair a run of A1-FE bytes
// otherwise in one text than in the other (see CutDiffers) to the next common start.
std::vector<ViewAccessibility::Stretch> ViewAccessibility::Stretches(TextReader& byteAt, Pos target) const {
    const Pos at = editStart_, newEnd = editNewEnd_, delta = newEnd - editOldEnd_;
    std::vector<Stretch> stretches;
    const Pos from = at - 2 >= start_ ? UnitStart(at - 2) : start_;
    stretches.emplace_back(from, NextCommonStart(byteAt, newEnd, target));
    const Pos size = view_.Document().BlockSize();
    const Pos moved = (delta % size + size) % size;  // where the points of the text before fall now
    for (Pos last = stretches.back().second; last < target;) {
        const Pos own = NextPoint(last, 0, size), before = NextPoint(last, moved, size);
        const Pos point = std::min(own, before);
        if (point > target) break;
        if (!CutDiffers(point, point == own, point == before)) {
            last = point;
            continue;
        }
        // From the character that holds the byte two before the point: its grouping is decided
        // before any cut there.
        const Pos next = NextCommonStart(byteAt, point, target);
        if (point - 2 <= stretches.back().second) {
            stretches.back().second = next;
        } else {
            stretches.emplace_back(UnitStart(point - 2 - delta) + delta, next);
        }
        last = next;
    }
    return stretches;
}

// Whether a cut at the block point `point` (this text's own point, the text before's moved with
// the edit, or both) may group the characters after it otherwise than the text before did.
bool ViewAccessibility::CutDiffers(Pos point, bool isOwn, bool isBefore) const {
    const RichDocument& doc = view_.Document();
    const Pos size = doc.BlockSize(), quarter = size / 4;
    // The bytes that decide a cut at `point`: the block before it and the two after it.
    const bool unchanged = point - size >= editNewEnd_;
    if (isOwn && isBefore && unchanged) return false;  // the same cut in both texts
    return (isOwn && doc.CutMayRegroup(point)) || (isBefore && (point - quarter < editNewEnd_ || doc.CutMayRegroup(point)));
}

// The window's new end once its last stretch, from b to `target`, is decoded into now: where a
// character starts (a pair that reaches past it is left out) and not inside a CR LF.
Pos ViewAccessibility::TrimmedEnd(Pos b, Pos target, TextReader& byteAt, std::vector<char32_t>& now, std::vector<std::uint32_t>& nowPairs) const {
    Pos end = target;
    if (b + static_cast<Pos>(now.size() + nowPairs.size()) > end) {
        if ((now.back() & kPairBit) != 0) {
            nowPairs.pop_back();
        } else {
            now.pop_back();  // the first placeholder of a pair that does not decode
        }
        now.pop_back();
        end -= 1;
    }
    if (end > b && InsideBreak(byteAt, end, view_.Document().Length())) {
        now.pop_back();
        end -= 1;
    }
    return end;
}

// Where the stretch [b, c) is cut before it is compared, each cut as (old offset, new index) with
// the characters from it on: the edit's end (what follows it is often the old characters moved,
// paired alike), this text's block points past it, and last oldTo and nowCount, its end.
std::vector<std::pair<int, int>> ViewAccessibility::Splits(Pos b, Pos c, Pos end, int oldTo, const std::vector<std::uint32_t>& nowPairs, int nowCount) const {
    const Pos newEnd = editNewEnd_, delta = newEnd - editOldEnd_, size = view_.Document().BlockSize();
    std::vector<std::pair<int, int>> splits;
    if (b < newEnd && newEnd < std::min(c, end)) splits.emplace_back(OffsetOf(editOldEnd_, true), OffsetIn(nowPairs, newEnd - b, true));
    for (Pos point = NextPoint(std::max(b, newEnd + 1), 0, size); point < std::min(c, end); point += size) {
        splits.emplace_back(OffsetOf(point - delta, true), OffsetIn(nowPairs, point - b, true));
    }
    splits.emplace_back(oldTo, nowCount);
    return splits;
}

// The changes that make the window's characters from oldFrom on into now, piece by piece between
// the splits, each as little as tells the difference: what lies between the longest common start
// and end.
void ViewAccessibility::AddDifferences(int oldFrom, const std::vector<std::pair<int, int>>& splits, const std::vector<char32_t>& now, std::vector<Change>& changes) const {
    int o = oldFrom, n = 0;
    for (const auto& [oSplit, nSplit] : splits) {
        const std::span<const char32_t> was(chars_.data() + o, static_cast<std::size_t>(oSplit - o));
        const std::span<const char32_t> is(now.data() + n, static_cast<std::size_t>(nSplit - n));
        const auto [head, tail] = CommonEnds(was, is, std::equal_to<>());
        if (head + tail < was.size() || head + tail < is.size()) {
            AddChange(o + static_cast<int>(head), oSplit - static_cast<int>(tail), is.subspan(head, is.size() - head - tail), changes);
        }
        o = oSplit;
        n = nSplit;
    }
}

// Adds the change of the window's [from, to) into now; one that goes on where the one before
// ends is one with it.
void ViewAccessibility::AddChange(int from, int to, std::span<const char32_t> now, std::vector<Change>& changes) const {
    if (!changes.empty() && from == changes.back().to) {
        Change& previous = changes.back();
        previous.now.insert(previous.now.end(), chars_.begin() + previous.to, chars_.begin() + from);
        previous.now.insert(previous.now.end(), now.begin(), now.end());
        previous.to = to;
    } else {
        changes.push_back({from, to, std::vector<char32_t>(now.begin(), now.end())});
    }
}

// However the cuts fell, a handful of events at most: more changes than that become one, from
// the first one's start to the last one's end.
void ViewAccessibility::MergeIfMany(std::vector<Change>& changes) const {
    if (changes.size() <= 8) return;
    Change all{changes.front().from, changes.back().to, {}};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i > 0) all.now.insert(all.now.end(), chars_.begin() + changes[i - 1].to, chars_.begin() + changes[i].from);
        all.now.insert(all.now.end(), changes[i].now.begin(), changes[i].now.end());
    }
    changes.assign(1, std::move(all));
}

void ViewAccessibility::Apply(const std::vector<Change>& changes, Pos end) {
    // From the last, so that the offsets of the ones before still hold.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const Change& c = *it;
        const auto grow = static_cast<std::ptrdiff_t>(c.now.size()) - (c.to - c.from);
        if (grow > 0) chars_.insert(chars_.begin() + c.to, static_cast<std::size_t>(grow), char32_t{0});
        if (grow < 0) chars_.erase(chars_.begin() + c.to + grow, chars_.begin() + c.to);
        std::copy(c.now.begin(), c.now.end(), chars_.begin() + c.from);
        Reindex(pairs_, c, grow, [](char32_t x) { return (x & kPairBit) != 0; });
        Reindex(placeholders_, c, grow, IsPlaceholder);
    }
    bytes_ = end - start_;
}

// The offsets of the characters of a kind, after the change, which grew the window by `grow`.
template <class Is>
void ViewAccessibility::Reindex(std::vector<std::uint32_t>& offsets, const Change& c, std::ptrdiff_t grow, Is is) {
    std::vector<std::uint32_t> added;
    for (std::size_t i = 0; i < c.now.size(); ++i) {
        if (is(c.now[i])) added.push_back(static_cast<std::uint32_t>(c.from + static_cast<int>(i)));
    }
    const auto lo = std::lower_bound(offsets.begin(), offsets.end(), static_cast<std::uint32_t>(c.from));
    const auto hi = std::lower_bound(lo, offsets.end(), static_cast<std::uint32_t>(c.to));
    for (auto p = hi; p != offsets.end(); ++p) *p = static_cast<std::uint32_t>(*p + grow);
    offsets.insert(offsets.erase(lo, hi), added.begin(), added.end());
}

void ViewAccessibility::BuildWhereItWas() {
    const Pos start = WindowBoundary(std::clamp<Pos>(follow_, 0, view_.Document().Length()));
    Build(Fits(start, WindowEndFrom(start)) ? start : CentredStart());
}

void ViewAccessibility::Update(bool tell) {
    if (built_ && !textChanged_ && !selectionChanged_) return;
    const bool wasBuilt = built_;
    // The text events, made before the window changes (they carry what it loses) and sent once
    // everything is recorded: the bridge reads the caret back through the interface.
    std::vector<TextEvent> told;
    if (!built_) {
        BuildWhereItWas();
    } else if (textChanged_) {
        MakeEdit(tell, told);
    }
    textChanged_ = selectionChanged_ = false;
    built_ = true;
    // The caret has left the window's middle part: the window moves, decoded whole once.
    bool moved = false;
    if (!Fits(start_, start_ + bytes_)) {
        Build(CentredStart());
        moved = true;
    }
    const Moves moves = RecordCaretAndSelection(moved);
    if (!tell || !wasBuilt) return;
    TellEvents(told, moves);
}

// Makes this turn's edit in the window, patched where it can be, else decoded anew; with tell,
// what a reader is told of it goes to told, at a reader's offsets.
void ViewAccessibility::MakeEdit(bool tell, std::vector<TextEvent>& told) {
    std::vector<Change> changes;
    Pos end = 0;
    if (Patch(changes, end)) {
        if (tell) DescribeChanges(changes, told);
        Apply(changes, end);
    } else {
        // The edit reached before the window or past what it may hold: decoded anew, and told
        // as what lies between the longest common start and end of the two.
        std::vector<char32_t> was;
        was.swap(chars_);
        BuildWhereItWas();
        if (tell) AddTextEvent(0, was, chars_, told);
    }
    // As a reader counts: what comes before each change is as it is now.
    for (TextEvent& e : told) e.at = ReaderOffset(e.at);
}

// The text events for changes that Patch made and that are not applied yet (the events carry
// what the window loses): each at its offset once the ones before it are made.
void ViewAccessibility::DescribeChanges(const std::vector<Change>& changes, std::vector<TextEvent>& told) const {
    int grow = 0;
    for (const Change& c : changes) {
        const std::span<const char32_t> was(chars_.data() + c.from, static_cast<std::size_t>(c.to - c.from));
        AddTextEvent(c.from + grow, was, c.now, told);
        grow += static_cast<int>(c.now.size()) - static_cast<int>(was.size());
    }
}

// The event for characters at offset `at` that were `was` and are `now`: what lies between their
// longest common start and end, and none when they read alike to a reader (a pair of
// placeholders and two lone bytes do). Its offset is a window's, not yet a reader's.
void ViewAccessibility::AddTextEvent(int at, std::span<const char32_t> was, std::span<const char32_t> now, std::vector<TextEvent>& told) {
    const auto same = [](char32_t x, char32_t y) { return ((x ^ y) & (kCodeMask | kByteMask)) == 0; };
    const auto [head, tail] = CommonEnds(was, now, same);
    if (head + tail < was.size() || head + tail < now.size()) {
        told.push_back({at + static_cast<int>(head), Told(was.data() + head, was.size() - head - tail), Told(now.data() + head, now.size() - head - tail)});
    }
}

// Records the caret and the selection as they are now, as offsets, and says which of them moved
// since a reader was last told (the caret also when the window moved: its offset changed).
ViewAccessibility::Moves ViewAccessibility::RecordCaretAndSelection(bool windowMoved) {
    const int caret = OffsetOf(view_.Document().Caret());
    const auto [selStart, selEnd] = ShownSelection();
    const Moves moves{caret != caret_ || windowMoved, selStart != selStart_ || selEnd != selEnd_};
    caret_ = caret;
    selStart_ = selStart;
    selEnd_ = selEnd;
    return moves;
}

// Tells a reader the text events, each with the caret's offset, then the selection and the caret
// where they moved, in that order: as the bridge reads them back.
void ViewAccessibility::TellEvents(const std::vector<TextEvent>& told, Moves moves) const {
    for (const TextEvent& e : told) {
        QAccessibleTextUpdateEvent event(&view_, e.at, e.removed, e.inserted);
        event.setCursorPosition(ReaderOffset(caret_));
        Tell(event);
    }
    if (moves.selection) {
        QAccessibleTextSelectionEvent event(&view_, selStart_ < 0 ? -1 : ReaderOffset(selStart_), selEnd_ < 0 ? -1 : ReaderOffset(selEnd_));
        event.setCursorPosition(ReaderOffset(caret_));
        Tell(event);
    }
    if (moves.caret) {
        QAccessibleTextCursorEvent event(&view_, ReaderOffset(caret_));
        Tell(event);
    }
}

std::pair<int, int> ViewAccessibility::ShownSelection() {
    const RichDocument& doc = view_.Document();
    if (quiet_ == Quiet::That && (doc.SelStart() != quietStart_ || doc.SelLength() != quietLength_)) quiet_ = Quiet::None;
    if (doc.SelLength() == 0 || quiet_ != Quiet::None) return {-1, -1};
    const int from = OffsetOf(doc.SelStart()), to = OffsetOf(doc.SelStart() + doc.SelLength(), true);
    return from < to ? std::pair{from, to} : std::pair{-1, -1};
}

void ViewAccessibility::QuietSelection(bool running) {
    const RichDocument& doc = view_.Document();
    quiet_ = running ? Quiet::Any : Quiet::That;
    quietStart_ = doc.SelStart();
    quietLength_ = doc.SelLength();
    // Readers are not told that the selection before the run went either: its text goes.
    if (running) selStart_ = selEnd_ = -1;
}

QString ViewAccessibility::Text(int from, int to) const {
    from = std::clamp(from, 0, CharacterCount());
    to = std::clamp(to, from, CharacterCount());
    return Told(chars_.data() + from, static_cast<std::size_t>(to - from));
}

int ViewAccessibility::OffsetOf(Pos p, bool roundUp) const { return OffsetIn(pairs_, std::clamp<Pos>(p - start_, 0, bytes_), roundUp); }

Pos ViewAccessibility::PositionOf(int offset) const {
    offset = std::clamp(offset, 0, CharacterCount());
    const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), static_cast<std::uint32_t>(offset)) - pairs_.begin();
    return start_ + offset + static_cast<Pos>(before);
}

int ViewAccessibility::ReaderLength() const { return CharacterCount() + (kUndecodableLength - 1) * static_cast<int>(placeholders_.size()); }

int ViewAccessibility::ReaderOffset(int offset) const {
    offset = std::clamp(offset, 0, CharacterCount());
    const auto before = std::lower_bound(placeholders_.begin(), placeholders_.end(), static_cast<std::uint32_t>(offset)) - placeholders_.begin();
    return offset + (kUndecodableLength - 1) * static_cast<int>(before);
}

int ViewAccessibility::OffsetOfReader(int readerOffset) const {
    const int r = std::clamp(readerOffset, 0, ReaderLength());
    // Placeholder k's words start at reader offset placeholders_[k] + (length - 1) k: count the
    // placeholders whose words start at or before r.
    const auto startOf = [this](std::size_t k) { return static_cast<int>(placeholders_[k]) + (kUndecodableLength - 1) * static_cast<int>(k); };
    std::size_t lo = 0, hi = placeholders_.size();
    while (lo < hi) {
        const std::size_t k = lo + (hi - lo) / 2;
        if (startOf(k) <= r) {
            lo = k + 1;
        } else {
            hi = k;
        }
    }
    if (lo > 0 && r < startOf(lo - 1) + kUndecodableLength) return static_cast<int>(placeholders_[lo - 1]);
    return r - (kUndecodableLength - 1) * static_cast<int>(lo);
}

QString ViewAccessibility::ReaderText(int from, int to) const {
    from = std::clamp(from, 0, ReaderLength());
    to = std::clamp(to, from, ReaderLength());
    if (from == to) return {};
    const int first = OffsetOfReader(from), last = OffsetOfReader(to - 1) + 1;
    // Cut inside the words of a placeholder at either end, which are one UTF-16 unit a character.
    QString text = Text(first, last);
    text.chop(ReaderOffset(last) - to);
    return text.mid(from - ReaderOffset(first));
}

// ---- the accessible interface ----

namespace {

struct Range {
    int start = -1;
    int end = -1;
};

class RichViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit RichViewAccessible(RichView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.selectableText = true;
        s.readOnly = View().ReadOnly();
        s.editable = !View().ReadOnly();
        return s;
    }

    // ---- selection and caret ----

    void selection(int index, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        *startOffset = *endOffset = -1;
        if (index != 0 || a.SelectionStart() < 0) return;
        *startOffset = a.ReaderOffset(a.SelectionStart());
        *endOffset = a.ReaderOffset(a.SelectionEnd());
    }
    int selectionCount() const override { return Synced().SelectionStart() >= 0 ? 1 : 0; }
    // The view has one selection: adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index != 0) return;
        RichDocument& doc = View().Document();
        doc.SetSelection(doc.Caret(), doc.Caret());
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index < 0) return;
        const ViewAccessibility& a = Synced();
        const Pos from = a.PositionOf(a.OffsetOfReader(std::min(startOffset, endOffset)));
        const Pos to = a.PositionOf(UnitEnd(a, std::max(startOffset, endOffset)));
        RichDocument& doc = View().Document();
        doc.SetSelStart(from);
        doc.SetSelLength(to - from);  // the caret goes to its end, and into view
    }
    int cursorPosition() const override {
        const ViewAccessibility& a = Synced();
        return a.ReaderOffset(a.Caret());
    }
    void setCursorPosition(int position) override {
        const ViewAccessibility& a = Synced();
        const Pos p = a.PositionOf(a.OffsetOfReader(position));
        RichDocument& doc = View().Document();
        doc.SetSelStart(p);
        doc.SetSelLength(0);
    }

    // ---- text ----

    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    QString text(int startOffset, int endOffset) const override { return Synced().ReaderText(startOffset, endOffset); }
    int characterCount() const override { return Synced().ReaderLength(); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        return Reply(a, At(a, Clamped(a, offset), type), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        const int o = Clamped(a, offset);
        Range r = o < 0 ? Range{} : At(a, o, type);
        r = r.start > 0 ? At(a, r.start - 1, type) : Range{};
        return Reply(a, r, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        const int o = Clamped(a, offset);
        Range r = o < 0 ? Range{} : At(a, o, type);
        r = r.start >= 0 && r.end < a.CharacterCount() ? At(a, std::max(r.end, o + 1), type) : Range{};
        return Reply(a, r, startOffset, endOffset);
    }

    // ---- geometry ----

    QRect characterRect(int readerOffset) const override {
        const ViewAccessibility& a = Synced();
        if (readerOffset < 0 || readerOffset >= a.ReaderLength()) return {};
        return RectOf(a, a.OffsetOfReader(readerOffset));
    }

    // Where the character at offset is on the screen (the words of a placeholder all where it is).
    QRect RectOf(const ViewAccessibility& a, int offset) const {
        RichView& view = View();
        RichDocument& doc = view.Document();
        const Pos p = a.PositionOf(offset);
        const LineSpan line = doc.LineAt(p);
        const QRect text = view.TextRect();
        const int height = view.LineHeight();
        if (const std::optional<int> row = view.RowOf(line)) {
            const int x = view.XOf(line, std::min(p, line.end));
            int width = view.BreakWidth();
            if (p < line.end) {
                const Pos next = std::min(a.PositionOf(offset + 1), line.end);
                width = std::max(1, view.XOf(line, next) - x);
            }
            return QRect(view.mapToGlobal(QPoint(x, text.top() + *row * height)), QSize(width, height));
        }
        // A line out of view: its characters on the row just above the window or just below it,
        // at the view's left edge. Readers look for the shown text by extents that grow with the
        // offset and take what lies inside the window for shown (Orca's flat review, which
        // otherwise reads every line of the text at each key, and the lines out of view as one);
        // placing these exactly would mean laying out every line between them and the view.
        const QRect window = view.window()->frameGeometry();
        const int y = line.start < view.TopLine().start ? window.top() - height : window.bottom() + 1;
        return QRect(view.mapToGlobal(text.topLeft()).x(), y, 1, height);
    }

    int offsetAtPoint(const QPoint& point) const override {
        const ViewAccessibility& a = Synced();
        RichView& view = View();
        const QPoint local = view.mapFromGlobal(point);
        if (!view.TextRect().contains(local)) return -1;
        const Pos p = view.PositionAt(local);
        if (p < a.WindowStart() || p > a.WindowEnd()) return -1;
        const int o = a.OffsetOf(p);
        // The view finds the nearest edge between characters; the character under the point is
        // the one before it when the point is left of that edge.
        if (o > 0 && (o >= a.CharacterCount() || point.x() < RectOf(a, o).left())) return a.ReaderOffset(o - 1);
        return a.ReaderOffset(o);
    }

    // Moving the view without moving the caret is not offered: the caret's own moves scroll it.
    void scrollToSubstring(int, int) override {}

    // The colour of the character at offset, and the run of characters of that colour around it,
    // within the window. A character has its first byte's colour.
    QString attributes(int readerOffset, int* startOffset, int* endOffset) const override {
        const ViewAccessibility& a = Synced();
        *startOffset = *endOffset = std::clamp(readerOffset, 0, a.ReaderLength());
        if (readerOffset < 0 || readerOffset >= a.ReaderLength()) return {};
        const int offset = a.OffsetOfReader(readerOffset);
        const RichDocument& doc = View().Document();
        const Pos lo = a.WindowStart(), hi = a.WindowEnd();
        const Pos p = a.PositionOf(offset);
        const TColor colour = doc.ColourAt(p);
        auto [from, to] = doc.ColourRun(p, lo, hi);
        // The byte runs end at a byte of another colour; when that byte is the second of a
        // two-byte character, its colour is not the character's, and the run goes on past it.
        const auto secondOfPair = [&a](Pos q) { return a.OffsetOf(q) != a.OffsetOf(q, true); };
        while (to + 1 < hi && secondOfPair(to) && doc.ColourAt(to + 1) == colour) to = doc.ColourRun(to + 1, to + 1, hi).second;
        while (from - 2 >= lo && secondOfPair(from - 1) && doc.ColourAt(from - 2) == colour) from = doc.ColourRun(from - 2, lo, from - 1).first;
        // The characters that start in [from, to).
        *startOffset = a.ReaderOffset(a.OffsetOf(from, true));
        *endOffset = a.ReaderOffset(a.OffsetOf(to, true));
        const QColor c = ToQColor(colour);
        return QStringLiteral("color:rgb(%1,%2,%3);").arg(c.red()).arg(c.green()).arg(c.blue());
    }

    // ---- editing: through the view's own edit path, so read-only and the length limit hold ----

    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        RichView& view = View();
        if (view.ReadOnly()) return;  // nor is the selection moved for an edit that cannot be
        const ViewAccessibility& a = Synced();
        const Pos from = a.PositionOf(a.OffsetOfReader(std::min(startOffset, endOffset)));
        const Pos to = a.PositionOf(UnitEnd(a, std::max(startOffset, endOffset)));
        view.Host().Act([&] {
            view.Document().SetSelection(from, to);
            view.InsertText(text);
        });
    }

private:
    RichView& View() const { return *static_cast<RichView*>(widget()); }
    const ViewAccessibility& Synced() const {
        ViewAccessibility& a = View().Accessibility();
        a.Sync();
        return a;
    }

    // The character a reader's offset falls in; -1 is the end of the text, as for Qt's own text
    // widgets; other offsets outside it are none.
    static int Clamped(const ViewAccessibility& a, int readerOffset) {
        if (readerOffset == -1) return a.CharacterCount();
        return readerOffset >= 0 && readerOffset <= a.ReaderLength() ? a.OffsetOfReader(readerOffset) : -1;
    }
    // The character a reader's offset ends a range at: the one after where it falls inside one.
    static int UnitEnd(const ViewAccessibility& a, int readerOffset) {
        const int o = a.OffsetOfReader(readerOffset);
        return a.ReaderOffset(o) < readerOffset ? o + 1 : o;
    }

    // The piece r of the characters, as a reader counts it.
    static QString Reply(const ViewAccessibility& a, Range r, int* startOffset, int* endOffset) {
        *startOffset = r.start < 0 ? -1 : a.ReaderOffset(r.start);
        *endOffset = r.start < 0 ? -1 : a.ReaderOffset(r.end);
        return r.start < 0 ? QString() : a.Text(r.start, r.end);
    }

    // The piece of text of the given kind that holds offset o (0 <= o <= count); at the end of the
    // text, the empty piece there, but for lines and paragraphs, which end with their break.
    Range At(const ViewAccessibility& a, int o, QAccessible::TextBoundaryType type) const {
        if (o < 0) return {};
        const int n = a.CharacterCount();
        switch (type) {
            case QAccessible::CharBoundary:
                return {o, std::min(o + 1, n)};
            case QAccessible::LineBoundary: {
                // The displayed line, as the view wraps it, with its break.
                const RichDocument& doc = View().Document();
                const LineSpan line = doc.LineAt(a.PositionOf(o));
                return {a.OffsetOf(line.start), a.OffsetOf(line.next >= 0 ? line.next : line.end, true)};
            }
            case QAccessible::ParagraphBoundary: {
                const auto unit = [&a](Pos i) { return AsciiOf(a.CharAt(static_cast<int>(i))); };
                int from = o;
                while (from > 0 && !IsBreakByte(unit(from - 1))) --from;
                // A CR LF's LF belongs to the paragraph its CR ends.
                if (from == o && InsideBreak(unit, from, n)) return At(a, o - 1, type);
                int to = o;
                while (to < n && !IsBreakByte(unit(to))) ++to;
                if (to < n) to += BreakLength(unit(to), unit, to, n);
                return {from, to};
            }
            case QAccessible::WordBoundary:
            case QAccessible::SentenceBoundary: {
                // Found by Qt's Unicode rules in the stretch around o: the displayed line for a
                // word, the paragraph for a sentence, each cut to a bounded length.
                const bool word = type == QAccessible::WordBoundary;
                const Range around = At(a, o, word ? QAccessible::LineBoundary : QAccessible::ParagraphBoundary);
                const int reach = word ? kWordContext : kSentenceContext;
                const int from = std::max(around.start, o - reach), to = std::min(around.end, o + reach);
                QString context;
                context.reserve(to - from);
                // One UTF-16 unit per character, so that the finder's positions are offsets.
                for (int i = from; i < to; ++i) {
                    const char32_t c = a.CharAt(i);
                    context += QChar(static_cast<char16_t>(c < 0x10000 ? c : kPlaceholder));
                }
                QTextBoundaryFinder finder(word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, context);
                finder.setPosition(o - from);
                const int start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
                finder.setPosition(o - from);
                const int end = finder.toNextBoundary();
                return {from + std::max(start, 0), end < 0 ? to : from + end};
            }
            case QAccessible::NoBoundary:
            default:
                return {0, n};
        }
    }
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
    // RichView has no meta-object of its own: Qt asks with QWidget's name, so look at the object.
    if (auto* view = dynamic_cast<RichView*>(object)) return new RichViewAccessible(view);
    return nullptr;
}

}  // namespace

void InstallViewAccessibility() {
    static const bool installed = (QAccessible::installFactory(MakeInterface), true);
    (void)installed;
}

}  // namespace bytefold
