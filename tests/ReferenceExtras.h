// The document operations the plain reference model leaves out, stated as runs of the ones it has:
// what the fast document promises each of them is equal to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/UndoHistory.h"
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

// The user's edits with undo, stated by whole copies of the model: each step keeps the model
// before it and after it. Steps join as the document promises: typing right after the typed
// text, Backspace right before the erased text, Delete at the same place. The caller forgets
// the history (Clear) on every other change of text or colour.
class EditHistory {
public:
    void Clear() {
        steps_.clear();
        undone_.clear();
    }

    void Edit(Document& model, std::int64_t at, std::int64_t removed, std::string_view text, EditKind kind) {
        at = std::clamp<std::int64_t>(at, 0, model.Length());
        removed = std::clamp<std::int64_t>(removed, 0, model.Length() - at);
        const auto inserted = static_cast<std::int64_t>(text.size());
        if (removed == 0 && inserted == 0) return;
        Step* last = undone_.empty() && !steps_.empty() ? &steps_.back() : nullptr;
        const bool joins = last && last->kind == kind &&
                           ((kind == EditKind::Typing && removed == 0 && at == last->at + last->inserted) ||
                            (kind == EditKind::Backspace && inserted == 0 && last->inserted == 0 && at + removed == last->at) ||
                            (kind == EditKind::Delete && inserted == 0 && last->inserted == 0 && at == last->at));
        if (joins) {
            if (kind == EditKind::Backspace) last->at = at;
            last->removed += removed;
            last->inserted += inserted;
        } else {
            undone_.clear();
            steps_.push_back(Step{kind, at, removed, inserted, model, model});
            last = &steps_.back();
        }
        model.Replace(at, removed, text);
        last->after = model;
    }

    // The text and colours before the step, its bytes back and selected.
    bool Undo(Document& model) {
        if (steps_.empty()) return false;
        undone_.push_back(steps_.back());
        steps_.pop_back();
        const Step& s = undone_.back();
        Restore(model, s.before);
        SetSelection(model, s.at, s.at + s.removed);
        return true;
    }

    // The text and colours after the step, the caret after its bytes.
    bool Redo(Document& model) {
        if (undone_.empty()) return false;
        steps_.push_back(undone_.back());
        undone_.pop_back();
        const Step& s = steps_.back();
        Restore(model, s.after);
        model.SetSelStart(s.at + s.inserted);
        return true;
    }

private:
    struct Step {
        EditKind kind;
        std::int64_t at, removed, inserted;
        Document before, after;
    };
    // Text and colours come back; the layout stays as it is now.
    static void Restore(Document& model, const Document& saved) {
        const int width = model.ViewWidth();
        const CharWidthFn charWidth = model.CharWidth();
        const std::int64_t blockSize = model.BlockSize();
        model = saved;
        model.SetViewWidth(width);
        model.SetCharWidth(charWidth);
        model.SetBlockSize(blockSize);
    }
    std::vector<Step> steps_, undone_;
};

}  // namespace bytefold::reference
