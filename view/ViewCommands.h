// The view's keys: one table of commands (RichView::Commands()), each with its keys, the action it runs and the words the
// manual page uses for it. The view's key handling reads this table alone, and a test holds the
// manual page's and the README's key lists to it, so a key is added or changed in one place.
#pragma once

#include <QKeySequence>
#include <Qt>

class QKeyEvent;
#include <span>
#include <string_view>

namespace bytefold {

class RichView;

struct ViewCommand {
    std::string_view keys;    // as the manual page and the README name them: "Ctrl+Z", "Page Down"
    std::string_view action;  // what it does, in the manual page's words
    // The platform's own keys for it (matched as Qt matches them), or UnknownKey: then `key`
    // with exactly the modifiers `held` among those not `free`.
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers held = Qt::NoModifier;
    Qt::KeyboardModifiers free = Qt::NoModifier;
    // Up and Down keep the column the caret aimed at; every other command forgets it.
    bool keepsColumn = false;
    // Runs the command; `shift` is whether Shift was held (moves then extend the selection).
    void (*run)(RichView& view, bool shift) = nullptr;

    bool Matches(const QKeyEvent& event) const;
};

}  // namespace bytefold
