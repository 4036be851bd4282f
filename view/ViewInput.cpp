// The view's input and commands: keys and their editing, the input method, the mouse (clicks,
// words, drags, the wheel) and focus.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>

#include "view/RichView.h"
#include "view/ViewClipboard.h"
#include "view/ViewCommands.h"

namespace bytefold {

// ---- editing ----

Pos RichView::Anchor() const {
    // The anchor is not stored here but worked out as the end of the selection away from the
    // caret: with 10 to 15 selected and the caret at 10 it is 15. With nothing selected it is the
    // caret itself.
    const Pos from = doc_.SelStart(), to = from + doc_.SelLength();
    return doc_.Caret() == from ? to : from;
}

void RichView::MoveCaret(Pos to, bool extend) {
    // Anchor() must be read before the selection changes, as it depends on the old caret.
    doc_.SetSelection(extend ? Anchor() : to, to);
    if (extend) OfferPrimary();
    caretPending_ = true;
    RequestUpdate();
}

void RichView::ReplaceSelection(std::string_view bytes, EditKind kind) {
    if (readOnly_) return;
    const Pos from = doc_.SelStart(), removed = doc_.SelLength();
    // The limit applies to the length after the edit, and 0 or less means none. With a limit of
    // 100, 98 bytes in the text and 3 selected, 5 new bytes fit (98 - 3 + 5 = 100) and 6 are
    // refused whole.
    if (maxLength_ > 0 && doc_.Length() - removed + static_cast<Pos>(bytes.size()) > maxLength_) {
        QApplication::beep();
        return;
    }
    doc_.Edit(from, removed, bytes, kind);
    MoveCaret(from + static_cast<Pos>(bytes.size()), false);
}

// Takes the same path as ReplaceSelection, but hands the document the pieces themselves instead of
// a run of bytes. A paste over the limit is refused, not cut short.
void RichView::InsertPasted(const SharedPieces& pieces) {
    if (readOnly_) return;
    const Pos from = doc_.SelStart(), removed = doc_.SelLength(), inserted = pieces.Length();
    if (maxLength_ > 0 && doc_.Length() - removed + inserted > maxLength_) {
        QApplication::beep();
        return;
    }
    doc_.Edit(from, removed, pieces);
    MoveCaret(from + inserted, false);
}

// The clipboard's operations are in ViewClipboard.cpp.

// A character, a double-byte one or a line break (CR LF, LF or CR) is one unit for the caret.
Pos RichView::PreviousBoundary(Pos p) {
    if (p <= 0) return 0;
    const LineSpan span = doc_.LineAt(p - 1);
    // The byte before p belongs to the line break, so the caret goes in front of the whole break:
    // in "ab" CR LF, both 4 and 3 lead to 2.
    if (p - 1 >= span.end) return span.end;
    const LineGeometry line = doc_.Geometry(span);
    const LineChar* c = line.CharAt(p - 1);
    return c ? c->at : span.start;
}

Pos RichView::NextBoundary(Pos p) {
    if (p >= doc_.Length()) return doc_.Length();
    const LineSpan span = doc_.LineAt(p);
    // At a line's end the step is over the whole break, to the next line's start. A negative next
    // means that no line follows.
    if (p >= span.end) return span.next >= 0 ? span.next : doc_.Length();
    const LineGeometry line = doc_.Geometry(span);
    const LineChar* c = line.CharAt(p);
    return c ? c->at + c->length : span.end;
}

void RichView::keyPressEvent(QKeyEvent* event) {
    host_->Act([&] { HandleKey(event); });
}

void RichView::HandleKey(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    for (const ViewCommand& command : Commands()) {
        if (!command.Matches(*event)) continue;
        if (!command.keepsColumn) input_.goalX = -1;
        return command.run(*this, shift);
    }
    input_.goalX = -1;
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return InsertText(text, EditKind::Typing);
    }
    QWidget::keyPressEvent(event);
}

// ---- the commands the keys run (ViewCommands.cpp) ----

void RichView::SelectAll() {
    doc_.SetSelection(0, doc_.Length());
    OfferPrimary();
}

void RichView::Cut() {
    CopyToClipboard();
    if (doc_.SelLength()) ReplaceSelection({});
}

void RichView::UndoEdit() {
    if (!readOnly_) doc_.Undo();
}

void RichView::RedoEdit() {
    if (!readOnly_) doc_.Redo();
}

void RichView::MoveOneCharacter(bool forward, bool shift) {
    // Without Shift, a selection collapses to its edge on the side moved to.
    if (!shift && doc_.SelLength() > 0) return MoveCaret(forward ? doc_.SelStart() + doc_.SelLength() : doc_.SelStart(), false);
    MoveCaret(forward ? NextBoundary(doc_.Caret()) : PreviousBoundary(doc_.Caret()), shift);
}

void RichView::MoveLines(Pos lines, bool shift) {
    const Pos caret = doc_.Caret();
    const LineSpan line = doc_.LineAt(caret);
    if (input_.goalX < 0) input_.goalX = XOf(line, caret);
    MoveCaret(PositionInLine(Walk(line, lines), input_.goalX), shift);
}

void RichView::MovePage(int direction, bool shift) {
    const Pos page = VisibleLineCount();
    ScrollLines(direction * page);
    MoveLines(direction * page, shift);
}

void RichView::DeleteOneCharacter(bool forward) {
    if (doc_.SelLength() > 0) return ReplaceSelection({});
    const Pos caret = doc_.Caret();
    doc_.SetSelection(caret, forward ? NextBoundary(caret) : PreviousBoundary(caret));
    ReplaceSelection({}, forward ? EditKind::Delete : EditKind::Backspace);
}

// The input method's events and questions are in ViewInputMethod.cpp.

// ---- mouse, focus, size ----

void RichView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        // Pastes the primary selection where the pointer is, as X11 programs do.
        if (!QGuiApplication::clipboard()->supportsSelection() || readOnly_) return;
        host_->Act([&] {
            const SharedPieces pasted = PasteBytes(true);
            const Pos p = PositionAt(at);
            doc_.SetSelection(p, p);
            InsertPasted(pasted);
        });
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A click ends the pre-edit as Qt's text widgets end it: the input method commits it first.
    if (Composing()) QGuiApplication::inputMethod()->commit();
    setFocus(Qt::MouseFocusReason);
    input_.goalX = -1;
    // A third press soon after a double click selects the displayed line, its break included.
    if (input_.doubleClicked.isValid() && input_.doubleClicked.elapsed() < QApplication::doubleClickInterval() &&
        (at - input_.doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        input_.doubleClicked.invalidate();
        const LineSpan line = doc_.LineAt(PositionAt(at));
        doc_.SetSelection(line.start, line.next >= 0 ? line.next : doc_.Length());
        OfferPrimary();
        caretPending_ = true;
        RequestUpdate();
        return;
    }
    input_.dragging = true;
    MoveCaret(PositionAt(at), event->modifiers() & Qt::ShiftModifier);
}

void RichView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The character under the pointer: the nearest boundary, or the one before it when the
    // pointer is over the character that ends there.
    const QPoint at = event->position().toPoint();
    Pos p = PositionAt(at);
    const LineSpan line = doc_.LineAt(p);
    // With boundaries at x 40 and 50 and the pointer at 47, the nearest is 50, yet the pointer is
    // over the character before it, so p steps back. The check against line.start keeps p on this
    // line.
    if (p > line.start && at.x() < XOf(line, p)) p = PreviousBoundary(p);
    const auto [from, to] = WordAt(p);
    doc_.SetSelection(from, to);
    OfferPrimary();
    input_.doubleClicked.start();
    input_.doubleClickPoint = at;
    input_.dragging = false;
    RequestUpdate();
}

// Sorts characters into four kinds: double-byte, blanks, letters and digits with "_" and single
// bytes from 0x80, and the rest. The search stays within one line, and an empty line gives an
// empty range.
std::pair<Pos, Pos> RichView::WordAt(Pos p) const {
    const LineGeometry line = doc_.Geometry(doc_.LineAt(p));
    const auto kind = [&](const LineChar& c) {
        if (c.length == 2) return 1;
        // Held as unsigned because std::isalnum is undefined for negative values.
        const unsigned char b = doc_.ByteAt(c.at);
        if (b == ' ' || b == '\t') return 2;
        if (std::isalnum(b) || b == '_' || b >= 0x80) return 3;
        return 4;
    };
    // The word is the run of characters of one kind around p.
    Pos from = line.span.start, to = line.span.start;
    int current = 0;
    for (const LineChar& c : line.chars) {
        const int k = kind(c);
        // A change of kind starts a new run, unless it lies past p, where the wanted run has
        // ended. In "ab  cd" with p at 3, the run restarts at 2 and the loop stops at 4, giving 2
        // to 4. No kind is 0, so the first character starts a run.
        if (k != current) {
            if (c.at > p) break;
            current = k;
            from = c.at;
        }
        to = c.at + c.length;
    }
    return {from, std::max(from, to)};
}

// Serves both mouse moves and the scroll timer, which reuses the stored point when no move
// arrives. The anchor holds when the pointer crosses it: from 10 to 15, a drag to 4 selects 4 to
// 10.
void RichView::DragTo(QPoint at) {
    input_.dragPoint = at;
    doc_.SetSelection(Anchor(), PositionAt(at));
    OfferPrimary();
    update();
}

void RichView::mouseMoveEvent(QMouseEvent* event) {
    if (!input_.dragging || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Past the top or the bottom the text scrolls a line at a time, and goes on while the pointer stays there.
    const bool outside = at.y() < TextRect().top() || at.y() > TextRect().bottom();
    if (outside) {
        ScrollLines(at.y() < TextRect().top() ? -1 : 1);
        // A running timer is left alone, since starting it again on each move would keep putting
        // off its next tick.
        if (!input_.dragScroll.isActive()) input_.dragScroll.start(50, this);
    } else {
        input_.dragScroll.stop();
    }
    DragTo(at);
}

void RichView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == ahead_.timer.timerId()) return WarmGlyphs();
    if (event->timerId() != input_.dragScroll.timerId()) return QWidget::timerEvent(event);
    // A tick after the drag has ended stops the timer instead of scrolling.
    if (!input_.dragging) return input_.dragScroll.stop();
    // The timer runs only while the pointer is outside the text, so a point that is not above it
    // counts as below.
    ScrollLines(input_.dragPoint.y() < TextRect().top() ? -1 : 1);
    DragTo(input_.dragPoint);
}

void RichView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    input_.dragging = false;
    input_.dragScroll.stop();
}

void RichView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel, and finer devices send less, so the
    // remainder is carried over. Three events of 50 make 150: one step, three lines up, with 30
    // kept. Division rounds toward zero, so scrolling down adds up the same way.
    input_.wheelRest += event->angleDelta().y();
    const int steps = input_.wheelRest / 120;
    input_.wheelRest -= steps * 120;
    if (steps) ScrollLines(-3 * steps);
    event->accept();
}

void RichView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void RichView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A pre-edit belongs to the focus: the input method starts afresh where the focus goes.
    if (Composing()) SetPreedit({}, {});
    update();
}

void RichView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateLayout();
}

void RichView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new font needs the layout worked out again; a new palette needs only a repaint.
    if (event->type() == QEvent::FontChange) UpdateLayout();
    if (event->type() == QEvent::PaletteChange) update();
}

}  // namespace bytefold
