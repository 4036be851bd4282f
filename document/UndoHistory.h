// UndoHistory: the user's own edits, each kept as the pieces it removed and inserted, to take back and redo.
#pragma once

#include <cstddef>
#include <vector>

#include "core/Position.h"
#include "document/PieceTable.h"

namespace bytefold {

// How an edit was made: a run of typing, of Backspace or of Delete is taken back as one step.
enum class EditKind { Typing, Backspace, Delete, Other };

struct UndoStep {
    EditKind kind = EditKind::Other;
    Pos at = 0;
    // As trees that share the text's nodes: recording, undoing and redoing a step costs O(log n)
    // however many pieces it holds (deleting everything after 100,000 edits copied 200,000).
    PieceTree removed;   // what [at, at + removedLength) held before the edit
    PieceTree inserted;  // what it holds after, [at, at + insertedLength)
    Pos removedLength = 0;
    Pos insertedLength = 0;
};

class UndoHistory {
public:
    // A new step, after the ones still done (those undone are dropped), or the last step grown
    // when the edit goes on where it left off: typing after the typed text, Backspace before the
    // erased text, Delete at the same place.
    void Record(UndoStep step);
    // The step to take back, or nullptr; it then counts as undone.
    const UndoStep* Undo();
    // The step to make again, or nullptr; it then counts as done.
    const UndoStep* Redo();
    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const { return done_ < steps_.size(); }
    void Clear() {
        steps_.clear();
        done_ = 0;
    }

    // Throws std::logic_error naming what is broken: the count of steps done, a step's lengths
    // against its pieces, the last step's trees.
    void Check() const;

private:
    bool Continues(const UndoStep& step) const;

    std::vector<UndoStep> steps_;
    std::size_t done_ = 0;  // steps_[0, done_) are done, the rest undone
};

}  // namespace bytefold
