// The table of the view's keys and what each runs.
#include "view/ViewCommands.h"

#include <QKeyEvent>

#include "view/RichView.h"

namespace bytefold {

namespace {
// Only these four modifiers take part in matching. Qt also reports KeypadModifier, for example
// with the keypad's Enter, and that bit must not spoil the comparison with `held`.
constexpr Qt::KeyboardModifiers kChordKeys = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
// With all four free, nothing is left to compare, so a row using this must leave `held` at
// NoModifier or it can never match.
constexpr Qt::KeyboardModifiers kAny = kChordKeys;
// Control stays significant here, which is what lets Home and Ctrl+Home be two rows for the same
// key.
constexpr Qt::KeyboardModifiers kAnyButControl = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
}  // namespace

// A row is matched in one of two ways, chosen by `standard`; a row that sets it has its `key`,
// `held` and `free` ignored.
bool ViewCommand::Matches(const QKeyEvent& event) const {
    if (standard != QKeySequence::UnknownKey) return event.matches(standard);
    // Free modifiers are masked out and the rest must equal `held` exactly. Ctrl+Shift+Home leaves
    // Control once Shift is masked, so it matches the Ctrl+Home row and not the Home row, whose
    // `held` is empty. Ctrl+Shift+Y fails the Ctrl+Y row, because Shift is not free there.
    return event.key() == key && (event.modifiers() & kChordKeys & ~free) == held;
}

// HandleKey tries the rows from the top and runs the first that matches, so order matters where
// two rows accept the same key. Where the platform binds Shift+Delete to Cut, it cuts because that
// row comes before Delete, which accepts any modifiers.
std::span<const ViewCommand> RichView::Commands() {
    // Static, because the returned span only points at the rows and callers read them after this
    // function returns. The lambdas capture nothing, so each converts to the plain function
    // pointer in `run`; written inside a member function, they also have its access to RichView's
    // members.
    static const ViewCommand commands[] = {
        {.keys = "Ctrl+A", .action = "select the whole text", .standard = QKeySequence::SelectAll,
         .run = [](RichView& v, bool) { v.SelectAll(); }},
        {.keys = "Ctrl+C", .action = "copy", .standard = QKeySequence::Copy, .run = [](RichView& v, bool) { v.CopyToClipboard(); }},
        {.keys = "Ctrl+X", .action = "cut", .standard = QKeySequence::Cut, .run = [](RichView& v, bool) { v.Cut(); }},
        {.keys = "Ctrl+V", .action = "paste", .standard = QKeySequence::Paste,
         .run = [](RichView& v, bool) { v.InsertPasted(v.PasteBytes(false)); }},
        {.keys = "Ctrl+Z", .action = "undo", .standard = QKeySequence::Undo, .run = [](RichView& v, bool) { v.UndoEdit(); }},
        {.keys = "Ctrl+Shift+Z", .action = "redo", .standard = QKeySequence::Redo, .run = [](RichView& v, bool) { v.RedoEdit(); }},
        {.keys = "Ctrl+Y", .action = "redo", .key = Qt::Key_Y, .held = Qt::ControlModifier, .free = Qt::AltModifier | Qt::MetaModifier,
         .run = [](RichView& v, bool) { v.RedoEdit(); }},
        {.keys = "Left", .action = "move a character left", .key = Qt::Key_Left, .free = kAny,
         .run = [](RichView& v, bool shift) { v.MoveOneCharacter(false, shift); }},
        {.keys = "Right", .action = "move a character right", .key = Qt::Key_Right, .free = kAny,
         .run = [](RichView& v, bool shift) { v.MoveOneCharacter(true, shift); }},
        {.keys = "Up", .action = "move a line up", .key = Qt::Key_Up, .free = kAny, .keepsColumn = true,
         .run = [](RichView& v, bool shift) { v.MoveLines(-1, shift); }},
        {.keys = "Down", .action = "move a line down", .key = Qt::Key_Down, .free = kAny, .keepsColumn = true,
         .run = [](RichView& v, bool shift) { v.MoveLines(1, shift); }},
        {.keys = "Page Up", .action = "move a page up", .key = Qt::Key_PageUp, .free = kAny, .keepsColumn = true,
         .run = [](RichView& v, bool shift) { v.MovePage(-1, shift); }},
        {.keys = "Page Down", .action = "move a page down", .key = Qt::Key_PageDown, .free = kAny, .keepsColumn = true,
         .run = [](RichView& v, bool shift) { v.MovePage(1, shift); }},
        {.keys = "Home", .action = "move to the start of the line", .key = Qt::Key_Home, .free = kAnyButControl,
         .run = [](RichView& v, bool shift) { v.MoveCaret(v.doc_.LineAt(v.doc_.Caret()).start, shift); }},
        {.keys = "Ctrl+Home", .action = "move to the start of the text", .key = Qt::Key_Home, .held = Qt::ControlModifier,
         .free = kAnyButControl, .run = [](RichView& v, bool shift) { v.MoveCaret(0, shift); }},
        {.keys = "End", .action = "move to the end of the line", .key = Qt::Key_End, .free = kAnyButControl,
         .run = [](RichView& v, bool shift) { v.MoveCaret(v.doc_.LineAt(v.doc_.Caret()).end, shift); }},
        {.keys = "Ctrl+End", .action = "move to the end of the text", .key = Qt::Key_End, .held = Qt::ControlModifier,
         .free = kAnyButControl, .run = [](RichView& v, bool shift) { v.MoveCaret(v.doc_.Length(), shift); }},
        {.keys = "Backspace", .action = "delete the character before the caret, or the selection", .key = Qt::Key_Backspace,
         .free = kAny, .run = [](RichView& v, bool) { v.DeleteOneCharacter(false); }},
        {.keys = "Delete", .action = "delete the character after the caret, or the selection", .key = Qt::Key_Delete, .free = kAny,
         .run = [](RichView& v, bool) { v.DeleteOneCharacter(true); }},
        {.keys = "Enter", .action = "start a new line (CR LF)", .key = Qt::Key_Return, .free = kAny,
         .run = [](RichView& v, bool) { v.ReplaceSelection("\r\n", EditKind::Typing); }},
        {.keys = "Enter", .action = "start a new line (CR LF)", .key = Qt::Key_Enter, .free = kAny,
         .run = [](RichView& v, bool) { v.ReplaceSelection("\r\n", EditKind::Typing); }},
    };
    // The span takes its length from the array, so a new row needs no count changed.
    return commands;
}

}  // namespace bytefold
