#include "document/RichDocument.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace bytefold {

RichDocument::RichDocument(TColor defaultColour) : palette_{defaultColour, clBlue} {}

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
    colours_.Reset(Length());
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
    colours_.Replace(at, removed, inserted, colour);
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
        if (cursorLine_ >= 0 && cursorLine_ == known_ - 1) before = cursor_;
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
    // Horizons never shrink from one line to the next: a line that wraps looked at the character
    // that did not fit, and the next line looks at it too. So the lines that reach p are those
    // from the first one that does, which lies at or before p's own line; walk back to it.
    Pos keep = f.line + 1;
    Pos keepStart = f.span.next;
    if (f.span.horizon >= p) {
        keep = f.line;
        keepStart = f.span.start;
        std::optional<LineSpan> before = f.before;
        while (keep > 0) {
            const LineSpan b = before ? *before : LayOutKnown(keep - 1);
            before.reset();
            if (b.horizon < p) break;
            --keep;
            keepStart = b.start;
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

std::string_view RichDocument::Slices::operator[](Pos k) const {
    const Pos length = static_cast<Pos>(text.size());
    if (width < 0) return {};
    const Pos index = firstIndex + k * width;
    if (index < 1 || index > length) return {};
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(std::min(width, length - index + 1)));
}

namespace {

// The first CR or LF of the text, or null.
const void* FindBreak(std::string_view text) {
    const void* cr = std::memchr(text.data(), '\r', text.size());
    const std::size_t upTo = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : text.size();
    const void* lf = std::memchr(text.data(), '\n', upTo);
    return lf ? lf : cr;
}

template <int N>
void CopyFixed(unsigned char* out, const unsigned char* in, Pos count) {
    for (Pos k = 0; k < count; ++k, out += N + 2, in += N) {
        std::memcpy(out, in, N);
        out[N] = '\r';
        out[N + 1] = '\n';
    }
}

// count slices of w bytes each from `in`, each followed by CR LF.
void CopySlices(unsigned char* out, const unsigned char* in, Pos w, Pos count) {
    switch (w) {
        case 1: return CopyFixed<1>(out, in, count);
        case 2: return CopyFixed<2>(out, in, count);
        case 3: return CopyFixed<3>(out, in, count);
        case 4: return CopyFixed<4>(out, in, count);
        case 8: return CopyFixed<8>(out, in, count);
        default:
            for (Pos k = 0; k < count; ++k, out += w + 2, in += w) {
                std::memcpy(out, in, static_cast<std::size_t>(w));
                out[w] = '\r';
                out[w + 1] = '\n';
            }
    }
}

}  // namespace

bool RichDocument::IsOneLine(std::string_view piece) const {
    const Pos n = static_cast<Pos>(piece.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    // Single-byte characters only: the line is one when nothing breaks it and it fits (or holds
    // one character, which every line may); a piece with a lead byte is laid out in full.
    Pos used = 0;
    bool simple = true;
    for (Pos k = 0; k < n; ++k) {
        const unsigned char b = bytes[k];
        if (b == '\r' || b == '\n') return false;
        if (IsBig5Lead(b)) {
            simple = false;
            break;
        }
        used += measure_->SingleWidth(b);
    }
    if (simple) return n <= 1 || used <= width_;
    return LayOutLine([&](Pos q) -> unsigned char { return q < n ? bytes[q] : (q == n ? '\r' : '\n'); }, n + 2, 0, *measure_,
                      width_) == LineSpan{0, n, n + 2, n + 1};
}

Pos RichDocument::ReplaceLines(Pos first, Pos count, const Slices& slices) {
    if (count <= 0 || !colours_.IsPlain()) return 0;
    const std::optional<LineSpan> line = Line(first);
    if (!line) return 0;
    const Pos start = line->start;
    if (start > 0 && bytes_.At(start - 1) != '\n' && bytes_.At(start - 1) != '\r') return 0;  // it must start a paragraph

    // Lines before `first` stay as they are: what is written never starts with LF, so not even a
    // lone CR before it can change.
    known_ = first;
    checkpoints_.resize(static_cast<std::size_t>((first + kCheckpointEvery - 1) / kCheckpointEvery));
    complete_ = false;
    if (cursorLine_ >= first) cursorLine_ = -1;

    const Pos oldLength = Length();
    Pos at = start;    // where the next line to replace starts, in the text as it now stands
    Pos done = 0;
    Pos consumed = 0;  // bytes of the old text replaced so far
    auto sweep = bytes_.BeginSweep(start);
    auto write = [&](std::string_view piece) {
        const Pos n = static_cast<Pos>(piece.size());
        if ((first + done) % kCheckpointEvery == 0) checkpoints_.push_back(at);
        for (Pos k = 0; k < n; ++k) sweep.write[k] = static_cast<unsigned char>(piece[static_cast<std::size_t>(k)]);
        sweep.write[n] = '\r';
        sweep.write[n + 1] = '\n';
        sweep.write += n + 2;
        at += n + 2;
        ++done;
    };
    while (done < count) {
        if (sweep.read == sweep.end && measure_->MaxWidthPerByte() > 0 && slices.width > 0 &&
            slices.width * measure_->MaxWidthPerByte() <= width_) {
            // The old text is used up: every further line is appended at the end, in runs that
            // need no layout: whole slices up to the next break in the text, then empty ones.
            const Pos w = slices.width;
            const Pos textLength = static_cast<Pos>(slices.text.size());
            const Pos from = slices.firstIndex - 1 + done * w;  // 0-based start of slice `done`
            if (from >= 0 && from < textLength) {
                const void* br = FindBreak(slices.text.substr(static_cast<std::size_t>(from)));
                const Pos clean = br ? static_cast<const char*>(br) - slices.text.data() : textLength;
                const Pos whole = std::min(count - done, (clean - from) / w);
                if (whole > 0) {
                    bytes_.SweepRoom(sweep, whole * (w + 2));
                    CopySlices(sweep.write, reinterpret_cast<const unsigned char*>(slices.text.data()) + from, w, whole);
                    for (Pos k = 0; k < whole; ++k) {
                        if ((first + done + k) % kCheckpointEvery == 0) checkpoints_.push_back(at + k * (w + 2));
                    }
                    sweep.write += whole * (w + 2);
                    at += whole * (w + 2);
                    done += whole;
                }
            } else if (from >= textLength) {
                const Pos empty = count - done;
                bytes_.SweepRoom(sweep, empty * 2);
                for (Pos k = 0; k < empty; ++k) {
                    if ((first + done + k) % kCheckpointEvery == 0) checkpoints_.push_back(at + k * 2);
                    sweep.write[2 * k] = '\r';
                    sweep.write[2 * k + 1] = '\n';
                }
                sweep.write += empty * 2;
                at += empty * 2;
                done += empty;
            }
            if (done == count) break;
        }
        const std::string_view piece = slices[done];
        if (!IsOneLine(piece)) break;
        // The line to replace starts a paragraph, so its layout owes nothing to what came before.
        const unsigned char* rest = sweep.read;
        const Pos removed = LayOutLine([rest](Pos q) { return rest[q]; }, sweep.end - rest, 0, *measure_, width_).end;
        sweep.read += removed;
        consumed += removed;
        bytes_.SweepRoom(sweep, static_cast<Pos>(piece.size()) + 2);
        write(piece);
    }
    bytes_.EndSweep(sweep);
    // As each replacement moves them: a position in a replaced line goes to the end of what was
    // written there, which is where the next line starts, and so on to the end of the sweep.
    const Pos consumedEnd = start + consumed;
    auto shift = [&](Pos p) { return p < start ? p : (p < consumedEnd ? at : p + at - consumedEnd); };
    if (done) {
        selStart_ = shift(selStart_);
        selEnd_ = shift(selEnd_);
        caret_ = shift(caret_);
    }
    known_ = first + done;
    frontier_ = at;
    colours_.Resize(Length());
    if (done) NotifyText(start, oldLength - (Length() - at) - start, at - start);
    return done;
}

void RichDocument::ReplaceLine(Pos line, std::string_view text) {
    const auto span = Line(line);
    if (!span) return;
    Replace(span->start, span->end - span->start, text);
}

// ---- selection and colour ----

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

void RichDocument::ColourEvery(Pos stride, Pos last, TColor colour) {
    if (stride <= 0 || last < 0) return;
    const Pos length = Length();
    const Pos lastColoured = std::min(last, length - 1);
    if (lastColoured >= 0) {
        colours_.Paint(0, lastColoured + 1, stride, colour == lastColour_ ? lastColourIndex_ : PaletteIndex(colour));
        for (auto* c : clients_) c->OnColoursChanged(0, lastColoured + 1);
    }
    // Where the last step of the loop leaves the selection.
    selStart_ = Clamp(last - last % stride);
    selEnd_ = caret_ = std::min(selStart_ + 1, length);
    if (!clients_.empty()) {
        NotifySelection();
        for (auto* c : clients_) c->OnCaretShouldBeVisible();
    }
}

}  // namespace bytefold
