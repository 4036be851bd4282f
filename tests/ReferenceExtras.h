// The document operations the plain reference model leaves out, stated as runs of the ones it has:
// what the fast document promises each of them is equal to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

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

// Slice k of a text: the part from 1-based index firstIndex + k * width, at most width bytes.
inline std::string Slice(std::string_view text, std::int64_t firstIndex, std::int64_t width, std::int64_t k) {
    return Part(text, firstIndex + k * width, width);
}

// Lines first, first + 1, ... replaced in turn, each with its slice and CR LF.
inline void ReplaceLines(Document& doc, std::int64_t first, std::int64_t count, std::string_view text, std::int64_t firstIndex, std::int64_t width) {
    for (std::int64_t k = 0; k < count; ++k) doc.ReplaceLine(first + k, Slice(text, firstIndex, width, k) + "\r\n");
}

}  // namespace bytefold::reference
