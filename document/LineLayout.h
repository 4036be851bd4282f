// LineLayout: where one displayed line ends, found by scanning characters from its start.
#pragma once

#include <cstdint>

#include "core/Position.h"
#include "document/Measure.h"

namespace bytefold {

struct LineSpan {
    Pos start = 0;    // first byte of the line
    Pos end = 0;      // one past its last character (its break's bytes excluded)
    Pos next = -1;    // start of the following line; -1 when this is the last line
    Pos horizon = 0;  // last position the decision looked at: an edit there or before may change it
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// Lays out the displayed line that starts at `start` in a text of `length` bytes read through
// byteAt. Breaks: CR LF, a lone LF, a lone CR. Wrapping: characters are taken while they fit
// `width` (a TAB reaching to the measure's next tab stop); a line always holds at least one; on
// overflow the line ends after its last space that fit, or before the character that did not fit
// when there is none.
template <class ByteAt>
LineSpan LayOutLine(ByteAt&& byteAt, Pos length, Pos start, const Measure& measure, int width) {
    const bool fixed = measure.IsFixedPitch();
    Pos q = start;
    Pos used = 0;
    Pos afterSpace = -1;
    while (q < length) {
        const unsigned char b = byteAt(q);
        if (b == '\n') return {start, q, q + 1, q};
        if (b == '\r') {
            if (q + 1 < length && byteAt(q + 1) == '\n') return {start, q, q + 2, q + 1};
            return {start, q, q + 1, q + 1};  // a later LF right after it would join it
        }
        const int charLength = UnitLength(byteAt, q, length);
        const unsigned char pair[2] = {b, charLength == 2 ? byteAt(q + 1) : static_cast<unsigned char>(0)};
        // A lead byte's fate hangs on the byte after it, whether or not that one pairs with it.
        const Pos looked = IsBig5Lead(b) ? q + 1 : q;
        const int w = fixed ? charLength : measure.Advance(pair, charLength, used);
        if (q > start && used + w > width) {
            const Pos end = afterSpace >= 0 ? afterSpace : q;
            return {start, end, end, looked};
        }
        used += w;
        q += charLength;
        if (b == ' ') afterSpace = q;
    }
    return {start, length, -1, length};  // reaching the end was a decision: text added there may join the line
}

}  // namespace bytefold
