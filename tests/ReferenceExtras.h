// The document operations the plain reference model leaves out, stated as runs of the ones it has:
// what the fast document promises each of them is equal to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference/ReferenceModel.h"

namespace bytefold::reference {

// A selection from anchor to caret, either way round, both ends clamped to the text.
inline void SetSelection(Document& doc, std::int64_t anchor, std::int64_t caret) {
    anchor = std::clamp<std::int64_t>(anchor, 0, doc.Length());
    caret = std::clamp<std::int64_t>(caret, 0, doc.Length());
    doc.SetSelStart(std::min(anchor, caret));
    doc.SetSelLength(std::max(anchor, caret) - std::min(anchor, caret));
}

// For p = 0, stride, 2 * stride, ... up to and including last: an empty selection at p, then one
// position selected and coloured. Past the end of the text every step is the same clamped no-op
// but the last, which leaves the selection; so only that one is taken there.
inline void ColourEvery(Document& doc, std::int64_t stride, std::int64_t last, Colour colour) {
    if (stride <= 0) return;
    const auto step = [&](std::int64_t p) {
        doc.SetSelStart(p);
        doc.SetSelLength(1);
        doc.SetSelColour(colour);
    };
    std::int64_t p = 0;
    for (; p <= last && p <= doc.Length(); p += stride) step(p);
    if (p <= last) step(last - last % stride);
}

// The position-based lookups, stated by number over a fresh layout's lines: the line that holds p
// is the last one starting at or before it (the first for p below 0); the lines after and before
// a line are its neighbours in that list.
inline std::size_t LineIndexAt(const std::vector<Span>& lines, std::int64_t p) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].start <= p) found = i;
    }
    return found;
}

inline std::optional<Span> NextLine(const std::vector<Span>& lines, std::int64_t lineStart) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].start == lineStart) return lines[i + 1];
    }
    return std::nullopt;
}

inline std::optional<Span> PreviousLine(const std::vector<Span>& lines, std::int64_t lineStart) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].start == lineStart) return lines[i - 1];
    }
    return std::nullopt;
}

// Whether a fast document's line (anything with start, end and next) is this one.
template <class Line>
bool SameSpan(const Line& got, const Span& want) {
    return got.start == want.start && got.end == want.end && got.next == want.next;
}

// Where a walk of up to `steps` lines from a line, forward through the document's NextLine and
// then back through its PreviousLine, first parts from the same walk over `lines`.
template <class Line>
struct WalkMismatch {
    bool forward;             // in the walk forward, else back
    Line from;                // the line the failing step started from
    std::optional<Line> got;  // what the document gave for that step
};

template <class Doc, class Line>
std::optional<WalkMismatch<Line>> FirstWalkMismatch(const Doc& doc, const std::vector<Span>& lines, const Line& start, int steps) {
    for (const bool forward : {true, false}) {
        Line line = start;
        for (int s = 0; s < steps; ++s) {
            const std::optional<Line> got = forward ? doc.NextLine(line) : doc.PreviousLine(line);
            const std::optional<Span> want = forward ? NextLine(lines, line.start) : PreviousLine(lines, line.start);
            if (got.has_value() != want.has_value() || (got && !SameSpan(*got, *want))) return WalkMismatch<Line>{forward, line, got};
            if (!got) break;
            line = *got;
        }
    }
    return std::nullopt;
}

}  // namespace bytefold::reference
