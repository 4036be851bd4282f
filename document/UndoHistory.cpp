#include "document/UndoHistory.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace bytefold {

namespace {
// Adds `more` after `pieces`, its first joined to the last where the two show adjacent bytes
// alike: a long run of typing stays a piece or two, not a piece per key, when it is undone. The
// rest is joined on as a tree, sharing its nodes.
void Append(PieceTree& pieces, PieceTree more) {
    if (more.Count() == 0) return;
    if (pieces.Count() > 0) {
        PieceTree::Place tail = pieces.FindIndex(pieces.Count() - 1);
        const Piece& t = tail.piece();
        const Piece& p = more.FindIndex(0).piece();
        if (t.CanJoin(p)) {
            pieces.SetLength(tail, t.length + p.length);
            more.Erase(0, 1);
        }
    }
    pieces.Insert(pieces.Count(), more);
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
                Append(last.inserted, std::move(step.inserted));
                last.insertedLength += step.insertedLength;
                return;
            case EditKind::Backspace:
                Append(step.removed, std::move(last.removed));
                last.removed = std::move(step.removed);
                last.removedLength += step.removedLength;
                last.at = step.at;
                return;
            default:
                Append(last.removed, std::move(step.removed));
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
    const auto sum = [](const PieceTree& pieces) { return pieces.Length(); };
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const UndoStep& s = steps_[i];
        if (s.at < 0) fail("a step before the text at " + std::to_string(i));
        if (sum(s.removed) != s.removedLength || sum(s.inserted) != s.insertedLength)
            fail("a step's lengths do not add up its pieces at " + std::to_string(i));
        if (s.removedLength == 0 && s.insertedLength == 0) fail("an empty step at " + std::to_string(i));
    }
    // The last step's trees, the ones an edit may just have joined onto (every step's would cost
    // the whole history at each check).
    if (!steps_.empty()) {
        steps_.back().removed.Check();
        steps_.back().inserted.Check();
    }
}

}  // namespace bytefold
