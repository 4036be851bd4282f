#include "document/RichDocument.h"

#include <algorithm>
#include <stdexcept>

namespace bytefold {

RichDocument::RichDocument(TColor defaultColour) : palette_{defaultColour} {}

void RichDocument::AddClient(DocumentClient* client) { clients_.push_back(client); }

void RichDocument::RemoveClient(DocumentClient* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void RichDocument::SetLayout(const Measure* measure, int width) {
    measure_ = measure ? measure : &fixedPitch_;
    width_ = width;
    ResetLayout();
    for (auto* c : clients_) c->OnLayoutReset();
}

void RichDocument::SetDefaultColour(TColor colour) {
    palette_[0] = colour;
    if (lastColourIndex_ == 0) lastColour_ = colour;
    for (auto* c : clients_) c->OnColoursChanged(0, Length());
}

std::string RichDocument::TextRange(Pos from, Pos count) const {
    from = Clamp(from);
    count = std::clamp<Pos>(count, 0, Length() - from);
    std::string out(static_cast<std::size_t>(count), '\0');
    if (count) bytes_.CopyOut(from, count, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

void RichDocument::SetText(std::string_view text) {
    const Pos old = Length();
    bytes_.Assign(reinterpret_cast<const unsigned char*>(text.data()), static_cast<Pos>(text.size()));
    colours_.AssignFill(0, static_cast<Pos>(text.size()));
    ResetLayout();
    selStart_ = selEnd_ = caret_ = 0;
    NotifyText(0, old, Length());
    NotifySelection();
}

std::uint8_t RichDocument::InheritedColour(Pos at, Pos removed) const {
    if (at > 0) return colours_.At(at - 1);
    if (at + removed < Length()) return colours_.At(at + removed);
    return 0;
}

void RichDocument::Replace(Pos at, Pos removed, std::string_view text) {
    at = Clamp(at);
    removed = std::clamp<Pos>(removed, 0, Length() - at);
    const Pos inserted = static_cast<Pos>(text.size());
    if (removed == 0 && inserted == 0) return;
    Invalidate(at);
    const std::uint8_t colour = InheritedColour(at, removed);
    unsigned char* out = bytes_.Replace(at, removed, inserted);
    if (inserted) std::memcpy(out, text.data(), text.size());
    std::uint8_t* c = colours_.Replace(at, removed, inserted);
    if (inserted) std::memset(c, colour, text.size());
    auto shift = [&](Pos p) { return p < at ? p : (p >= at + removed ? p + inserted - removed : at + inserted); };
    selStart_ = shift(selStart_);
    selEnd_ = shift(selEnd_);
    caret_ = shift(caret_);
    NotifyText(at, removed, inserted);
}

// ---- layout ----

void RichDocument::ResetLayout() {
    checkpoints_.clear();
    known_ = 0;
    frontier_ = 0;
    complete_ = false;
    cursorLine_ = -1;
}

LineSpan RichDocument::ExtendKnown() {
    const LineSpan span = LayOutAt(frontier_);
    if (known_ % kCheckpointEvery == 0) checkpoints_.push_back(frontier_);
    ++known_;
    if (span.next < 0) {
        complete_ = true;
    } else {
        frontier_ = span.next;
    }
    return span;
}

void RichDocument::Remember(Pos line, const LineSpan& span, const std::optional<LineSpan>& before) {
    if (before) {
        cursorHasBefore_ = true;
        cursorBefore_ = *before;
    } else if (cursorLine_ >= 0 && cursorLine_ == line - 1) {  // the old cursor is the line before
        cursorHasBefore_ = true;
        cursorBefore_ = cursor_;
    } else {
        cursorHasBefore_ = false;
    }
    cursorLine_ = line;
    cursor_ = span;
}

std::optional<LineSpan> RichDocument::Line(Pos line) {
    if (line < 0) return std::nullopt;
    if (line == cursorLine_) return cursor_;
    if (line == cursorLine_ - 1 && cursorHasBefore_) return cursorBefore_;

    // Start from the nearest line at or before `line` whose start is known.
    Pos at;
    LineSpan span{};
    std::optional<LineSpan> before;
    if (line < known_) {
        const Pos m = line / kCheckpointEvery;
        at = m * kCheckpointEvery;
        Pos start = checkpoints_[static_cast<std::size_t>(m)];
        if (cursorLine_ >= at && cursorLine_ < line) {
            at = cursorLine_;
            start = cursor_.start;
        }
        span = LayOutAt(start);
        while (at < line) {
            before = span;
            span = LayOutAt(span.next);
            ++at;
        }
    } else {
        if (complete_) return std::nullopt;
        at = known_;
        if (cursorLine_ == known_ - 1) before = cursor_;
        span = ExtendKnown();
        while (at < line) {
            if (complete_) return std::nullopt;
            before = span;
            span = ExtendKnown();
            ++at;
        }
    }
    Remember(line, span, before);
    return span;
}

Pos RichDocument::LineCount() {
    while (!complete_) ExtendKnown();
    return known_;
}

std::string RichDocument::LineText(Pos line) {
    const auto span = Line(line);
    return span ? TextRange(span->start, span->end - span->start) : std::string();
}

RichDocument::Found RichDocument::FindKnown(Pos p) {
    if (cursorLine_ >= 0 && cursor_.start <= p && (cursor_.next < 0 || p < cursor_.next)) {
        return {cursorLine_, cursor_, cursorHasBefore_ ? std::optional<LineSpan>(cursorBefore_) : std::nullopt};
    }
    // Walk from the cursor or from the last checkpoint at or before p, whichever is later.
    const auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), p);
    const auto m = static_cast<std::size_t>(it - checkpoints_.begin()) - 1;  // checkpoint 0 is 0 <= p
    Pos line = static_cast<Pos>(m) * kCheckpointEvery;
    LineSpan span;
    std::optional<LineSpan> before;
    if (cursorLine_ >= line && cursor_.start <= p) {
        line = cursorLine_;
        span = cursor_;
        if (cursorHasBefore_) before = cursorBefore_;
    } else {
        span = LayOutAt(checkpoints_[m]);
    }
    while (span.next >= 0 && span.next <= p && line + 1 < known_) {
        before = span;
        span = LayOutAt(span.next);
        ++line;
    }
    return {line, span, before};
}

LineSpan RichDocument::LayOutKnown(Pos line) {
    Pos at = (line / kCheckpointEvery) * kCheckpointEvery;
    LineSpan span = LayOutAt(checkpoints_[static_cast<std::size_t>(at / kCheckpointEvery)]);
    for (; at < line; ++at) span = LayOutAt(span.next);
    return span;
}

void RichDocument::Invalidate(Pos p) {
    if (known_ == 0) return;
    const Found f = FindKnown(p);
    // Horizons grow with the line number, and each lies before the start of the line two
    // further on: so of the lines before p's, only the one just before can reach p.
    Pos keep = 0;
    Pos keepStart = 0;
    if (f.span.horizon < p) {
        keep = f.line + 1;
        keepStart = f.span.next;
    } else if (f.line > 0) {
        const LineSpan before = f.before ? *f.before : LayOutKnown(f.line - 1);
        if (before.horizon < p) {
            keep = f.line;
            keepStart = f.span.start;
        } else {
            keep = f.line - 1;
            keepStart = before.start;
        }
    }
    if (keep >= known_) return;
    known_ = keep;
    frontier_ = keepStart;
    complete_ = false;
    checkpoints_.resize(static_cast<std::size_t>((keep + kCheckpointEvery - 1) / kCheckpointEvery));
    if (cursorLine_ >= keep) cursorLine_ = -1;
}

Pos RichDocument::LineFromPosition(Pos p) {
    p = Clamp(p);
    // Make sure the line holding p is laid out.
    while (!complete_ && frontier_ <= p) ExtendKnown();
    return FindKnown(p).line;
}

void RichDocument::ReplaceLine(Pos line, std::string_view text) {
    const auto span = Line(line);
    if (!span) return;
    Replace(span->start, span->end - span->start, text);
}

// ---- selection and colour ----

void RichDocument::SetSelStart(Pos p) {
    selStart_ = selEnd_ = caret_ = Clamp(p);
    NotifySelection();
}

void RichDocument::SetSelLength(Pos n) {
    selEnd_ = selStart_ + std::clamp<Pos>(n, 0, Length() - selStart_);
    caret_ = selEnd_;
    NotifySelection();
    for (auto* c : clients_) c->OnCaretShouldBeVisible();
}

void RichDocument::SetSelection(Pos anchor, Pos caret) {
    anchor = Clamp(anchor);
    caret_ = Clamp(caret);
    selStart_ = std::min(anchor, caret_);
    selEnd_ = std::max(anchor, caret_);
    NotifySelection();
}

std::uint8_t RichDocument::PaletteIndex(TColor colour) {
    if (colour == lastColour_) return lastColourIndex_;
    std::size_t i = 1;
    while (i < palette_.size() && palette_[i] != colour) ++i;
    if (i == palette_.size()) {
        if (palette_.size() == 256) throw std::length_error("too many distinct colours in one document");
        palette_.push_back(colour);
    }
    lastColour_ = colour;
    lastColourIndex_ = static_cast<std::uint8_t>(i);
    return lastColourIndex_;
}

void RichDocument::SetSelColour(TColor colour) {
    if (selEnd_ == selStart_) return;
    const std::uint8_t index = PaletteIndex(colour);
    for (Pos p = selStart_; p < selEnd_; ++p) colours_.Set(p, index);
    for (auto* c : clients_) c->OnColoursChanged(selStart_, selEnd_);
}

}  // namespace bytefold
