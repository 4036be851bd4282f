#include "document/UndoHistory.h"

#include <stdexcept>
#include <string>

namespace bytefold {

namespace {
// Adds `more` after `pieces`, each joined to the one before it where the two show adjacent
// bytes alike: a long run of typing stays a piece or two, not a piece per key, when it is undone.
void Append(std::vector<Piece>& pieces, const std::vector<Piece>& more) {
    for (const Piece& p : more) {
        if (!pieces.empty()) {
            Piece& tail = pieces.back();
            const bool sameRun = tail.base == p.base && tail.kind == p.kind && tail.chunkWidth == p.chunkWidth &&
                                 tail.offset + tail.length == p.offset && tail.colour == p.colour && tail.markStride == p.markStride &&
                                 tail.markColour == p.markColour && tail.markFrom == p.markFrom && tail.markTo == p.markTo;
            const bool nextInMemory = !tail.IsChunks() && !p.IsChunks() && !tail.HasMarks() && !p.HasMarks() &&
                                      tail.colour == p.colour && tail.base + tail.offset + tail.length == p.base + p.offset;
            if (sameRun || nextInMemory) {
                tail.length += p.length;
                continue;
            }
        }
        pieces.push_back(p);
    }
}
}  // namespace

bool UndoHistory::Continues(const UndoStep& step) const {
    if (done_ == 0 || done_ != steps_.size()) return false;
    const UndoStep& last = steps_.back();
    if (last.kind != step.kind) return false;
    switch (step.kind) {
        case EditKind::Typing:
            return step.removedLength == 0 && step.at == last.at + last.insertedLength;
        case EditKind::Backspace:
            return step.insertedLength == 0 && last.insertedLength == 0 && step.at + step.removedLength == last.at;
        case EditKind::Delete:
            return step.insertedLength == 0 && last.insertedLength == 0 && step.at == last.at;
        case EditKind::Other:
            break;
    }
    return false;
}

void UndoHistory::Record(UndoStep step) {
    if (Continues(step)) {
        UndoStep& last = steps_.back();
        switch (step.kind) {
            case EditKind::Typing:
                Append(last.inserted, step.inserted);
                last.insertedLength += step.insertedLength;
                return;
            case EditKind::Backspace:
                Append(step.removed, last.removed);
                last.removed = std::move(step.removed);
                last.removedLength += step.removedLength;
                last.at = step.at;
                return;
            default:
                Append(last.removed, step.removed);
                last.removedLength += step.removedLength;
                return;
        }
    }
    steps_.resize(done_);
    steps_.push_back(std::move(step));
    done_ = steps_.size();
}

const UndoStep* UndoHistory::Undo() { return done_ > 0 ? &steps_[--done_] : nullptr; }

const UndoStep* UndoHistory::Redo() { return done_ < steps_.size() ? &steps_[done_++] : nullptr; }

void UndoHistory::Check() const {
    const auto fail = [](const std::string& what) { throw std::logic_error("UndoHistory: " + what); };
    if (done_ > steps_.size()) fail("more steps done than there are");
    const auto sum = [](const std::vector<Piece>& pieces) {
        Pos n = 0;
        for (const Piece& p : pieces) n += p.length;
        return n;
    };
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const UndoStep& s = steps_[i];
        if (s.at < 0) fail("a step before the text at " + std::to_string(i));
        if (sum(s.removed) != s.removedLength || sum(s.inserted) != s.insertedLength)
            fail("a step's lengths do not add up its pieces at " + std::to_string(i));
        if (s.removedLength == 0 && s.insertedLength == 0) fail("an empty step at " + std::to_string(i));
    }
}

}  // namespace bytefold
