// LineLayout: where one displayed line ends, found by scanning characters from its start.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/Position.h"
#include "document/Measure.h"

namespace bytefold {

struct LineSpan {
    Pos start = 0;  // first byte of the line
    Pos end = 0;    // one past its last character (its break's bytes excluded)
    Pos next = -1;  // start of the following line; -1 when this is the last line
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// One character of a displayed line, as the layout placed it: its bytes [at, at + length) (a Big5
// pair is two), and its pen position x and advance from the line's left edge, in the measure's units.
struct LineChar {
    Pos at = 0;
    int length = 1;
    Pos x = 0;
    int width = 0;
};

// Where every character of one displayed line is: computed once, by the layout, and read by
// painting, the caret, hit tests, word and character steps and the tools.
struct LineGeometry {
    LineSpan span;
    std::vector<LineChar> chars;
    // The pen position of p's left edge (the line's width at its end and beyond).
    Pos XOf(Pos p) const;
    // The position nearest x: a character's start, or the line's end.
    Pos PositionAt(Pos x) const;
    // The character that holds p, or nullptr at the line's end.
    const LineChar* CharAt(Pos p) const;
    Pos Width() const { return chars.empty() ? 0 : chars.back().x + chars.back().width; }
};

// Line breaks: CR LF, a lone LF, a lone CR. Their bytes never belong to a Big5 pair.
inline constexpr bool IsBreakByte(unsigned char b) { return b == '\r' || b == '\n'; }

// The length of the break at q, whose first byte is b, in a text of `length` units: 2 for CR LF,
// 1 for a lone CR or LF, 0 where no break starts.
template <class ByteAt>
int BreakLength(unsigned char b, ByteAt&& byteAt, Pos q, Pos length) {
    if (b == '\r') return q + 1 < length && byteAt(q + 1) == '\n' ? 2 : 1;
    return b == '\n' ? 1 : 0;
}

// Whether p falls between a CR and its LF: inside one break, where no line or window may end.
template <class ByteAt>
bool InsideBreak(ByteAt&& byteAt, Pos p, Pos length) {
    return p > 0 && p < length && byteAt(p - 1) == '\r' && byteAt(p) == '\n';
}

// How a long paragraph is cut so that any displayed line can be found without laying out the
// paragraph from its start. Every `size` bytes of the text (the points m * size, m >= 1) a
// paragraph that already ran for a whole block before the point is cut: a displayed line ends
// there and the next starts at the first character at or after the point. That character is
// found by pairing Big5 bytes from a quarter of a block before the point, which agrees with the
// pairing from the paragraph's start unless that whole quarter is bytes that could both lead and
// trail a pair. A point where a break or the text's end falls cuts nothing.
struct BlockCuts {
    static constexpr Pos kDefaultSize = Pos{1} << 15;
    Pos size = kDefaultSize;
    Pos Lookback() const { return size / 4; }
};

// Whether the cut of `point` may group the characters before it otherwise than pairing from the
// paragraph's start does: only when the whole quarter block before it is bytes that could both
// lead and trail a pair. Elsewhere the cut falls where a character starts anyway.
template <class ByteAt>
bool CutMayRegroup(ByteAt&& byteAt, Pos point, BlockCuts blocks) {
    if (point < blocks.Lookback()) return false;
    for (Pos q = point - blocks.Lookback(); q < point; ++q) {
        const unsigned char b = byteAt(q);
        if (!IsBig5Lead(b) || !IsBig5Trail(b)) return false;
    }
    return true;
}

// Where the pairs of a walk that starts at `start` (a character start) must end: the text's end,
// or the cut of the next block point once the walk comes within a byte of it. cutAt(m) gives the
// cut that the point m * blocks.size makes, or -1; a cut at or before the start is no limit.
class PairLimit {
public:
    PairLimit(Pos start, Pos length, BlockCuts blocks)
        : start_(start), boundary_((start + blocks.size - 1) / blocks.size * blocks.size), limit_(length), size_(blocks.size) {}
    // The limit for the character at q; q never goes back between calls. A point at the walk's
    // start may cut right after it, when the pair it would split is not this walk's.
    template <class CutAt>
    Pos At(Pos q, CutAt&& cutAt) {
        while (q + 1 >= boundary_ && boundary_ < limit_) {
            const Pos cut = cutAt(boundary_ / size_);
            if (cut > start_) limit_ = cut;
            boundary_ += size_;
        }
        return limit_;
    }
    Pos Limit() const { return limit_; }
    // The walk goes on from q, where a break or the limit ended the pairs before it; the points
    // already asked about lie at or before q and cut nothing after it.
    void RestartAt(Pos q, Pos length) {
        start_ = q;
        limit_ = length;
    }

private:
    Pos start_, boundary_, limit_, size_;
};

// Characters a line shows at one position that the text does not hold (an input method's
// pre-edit): `widths` gives each one's advance; they come before the character that starts at
// `at`, with no wrap point inside them but between any two. A line that starts at `at` after a
// line that ended inside them starts with character `first`. The layout sets `stop`: where the
// next line goes on when it starts at `at` (the characters before it lie on this line or before).
struct ShownRun {
    static constexpr bool kShows = true;
    Pos at = -1;
    const std::vector<int>* widths = nullptr;
    int first = 0;
    int stop = 0;
    int Count() const { return widths ? static_cast<int>(widths->size()) : 0; }
};
struct NoRun {
    static constexpr bool kShows = false;
};

// Lays out the displayed line that starts at `start` in a text of `length` bytes read through
// byteAt. Breaks: CR LF, a lone LF, a lone CR. Wrapping: characters are taken while they fit
// `width` (a TAB reaching to the measure's next tab stop); a line always holds at least one; on
// overflow the line ends after its last space that fit, or before the character that did not fit
// when there is none. A line also ends at a block cut: cutAt(m) gives the cut that the point
// m * blocks.size makes, or -1 for none; it is asked only when the line reaches that point.
// placed(const LineChar&) hears of every character the walk takes, in order; the ones it then
// gives back to wrap after a space lie at or past the returned end. A run's characters are placed
// at its position with no bytes (length 0). A run at a block cut starts the line after it.
struct NoPlacement {
    void operator()(const LineChar&) const {}
};
template <class ByteAt, class CutAt, class Placed = NoPlacement, class Run = NoRun>
LineSpan LayOutLine(ByteAt&& byteAt, Pos length, Pos start, const Measure& measure, int width, BlockCuts blocks, CutAt&& cutAt,
                    Placed&& placed = {}, Run&& run = {}) {
    const bool fixed = measure.IsFixedPitch();
    PairLimit pairs(start, length, blocks);
    Pos q = start;
    Pos used = 0;
    Pos afterSpace = -1;
    [[maybe_unused]] int runFrom = 0;         // the run's first character on this line
    [[maybe_unused]] bool runPlaced = false;  // some of it is: the line is not empty at its start
    if constexpr (std::decay_t<Run>::kShows) {
        runFrom = start == run.at ? run.first : 0;
        run.stop = runFrom;
    }
    for (Pos limit;;) {
        limit = pairs.At(q, cutAt);
        if constexpr (std::decay_t<Run>::kShows) {
            if (q == run.at && (q < limit || limit == length)) {
                for (int k = runFrom; k < run.Count(); ++k) {
                    const int w = (*run.widths)[static_cast<std::size_t>(k)];
                    if ((q > start || k > runFrom) && used + w > width) {
                        if (afterSpace >= 0) return {start, afterSpace, afterSpace};
                        run.stop = k;
                        return {start, q, q};
                    }
                    placed(LineChar{q, 0, used, w});
                    used += w;
                    runPlaced = true;
                }
                run.stop = run.Count();
            }
        }
        if (q >= limit) break;
        const unsigned char b = byteAt(q);
        if (IsBreakByte(b)) return {start, q, q + BreakLength(b, byteAt, q, length)};
        const int charLength = CharacterLength(b, byteAt, q, limit);
        int w = charLength;
        if (!fixed) {
            if (charLength == 1 && b != '\t') {
                w = measure.SingleWidth(b);
            } else {
                const unsigned char pair[2] = {b, charLength == 2 ? byteAt(q + 1) : static_cast<unsigned char>(0)};
                w = measure.Advance(pair, charLength, used);
            }
        }
        if ((q > start || runPlaced) && used + w > width) {
            const Pos end = afterSpace >= 0 ? afterSpace : q;
            if constexpr (std::decay_t<Run>::kShows) {
                // Wrapped after a space before it: the run goes to the next line with the word it is in.
                if (afterSpace >= 0 && afterSpace <= run.at) run.stop = runFrom;
            }
            return {start, end, end};
        }
        placed(LineChar{q, charLength, used, w});
        used += w;
        q += charLength;
        if (b == ' ') afterSpace = q;
    }
    const Pos limit = pairs.Limit();
    return {start, limit, limit < length ? limit : -1};
}

// Every character from `from`, where one starts, that starts before `to`, grouped as LayOutLine
// groups them but without measuring or wrapping: each(at, length) hears of each in order. A
// break's bytes are characters of their own (CR LF is two). cutAt(m, scanned) gives the cut of the
// point m * blocks.size for a walk that has met no break from `scanned` up to that point.
template <class ByteAt, class CutAt, class Each>
void WalkCharacters(ByteAt&& byteAt, Pos length, Pos from, Pos to, BlockCuts blocks, CutAt&& cutAt, Each&& each) {
    Pos segment = from;  // where the walk last started afresh: `from`, after a break, at a cut
    PairLimit pairs(from, length, blocks);
    for (Pos q = from; q < to;) {
        const Pos limit = pairs.At(q, [&cutAt, segment](Pos m) { return cutAt(m, segment); });
        if (q >= limit) {  // a cut: a line starts here as it would after a break
            segment = q;
            pairs.RestartAt(q, length);
            continue;
        }
        const unsigned char b = byteAt(q);
        const int n = CharacterLength(b, byteAt, q, limit);
        each(q, n);
        q += n;
        if (IsBreakByte(b)) {
            segment = q;
            pairs.RestartAt(q, length);
        }
    }
}

}  // namespace bytefold

namespace bytefold {

inline const LineChar* LineGeometry::CharAt(Pos p) const {
    auto lo = chars.begin(), hi = chars.end();
    while (lo < hi) {  // the last character starting at or before p
        const auto mid = lo + (hi - lo) / 2;
        if (mid->at <= p) lo = mid + 1; else hi = mid;
    }
    if (lo == chars.begin()) return nullptr;
    const LineChar& c = *(lo - 1);
    return p < c.at + c.length ? &c : nullptr;
}

inline Pos LineGeometry::XOf(Pos p) const {
    for (const LineChar& c : chars) {
        if (c.at >= p) return c.x;
    }
    return Width();
}

inline Pos LineGeometry::PositionAt(Pos x) const {
    for (const LineChar& c : chars) {
        if (x < c.x + c.width / 2 + (c.width & 1)) return c.at;
    }
    return span.end;
}

}  // namespace bytefold
