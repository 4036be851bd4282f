// The view and input methods: the pre-edit shown at the caret and laid out with the lines around
// it, its commit typed as Big5, and the answers an input method asks for (where the caret is, the
// text around it), as Qt's own text widgets give them.
#include <QGuiApplication>
#include <QInputMethod>
#include <QTextCharFormat>
#include <algorithm>

#include "view/RichView.h"
#include "view/Big5.h"
#include "view/FontMeasure.h"

namespace bytefold {

// ---- lines as shown ----

bool RichView::Composed(Pos start) const {
    const Pos caret = doc_.Caret();
    return Composing() && start <= caret && start >= doc_.LineAt(caret).start;  // the line's search last
}

RichView::ShownLine RichView::Shown(const LineSpan& line) const {
    if (!Composed(line.start)) return {line, 0, 0};
    ShownRun run = PreeditRun(0);
    const LineSpan span = doc_.LayOutWith(run, line.start);
    return {span, 0, run.stop};
}

std::optional<RichView::ShownLine> RichView::NextShown(const ShownLine& line) const {
    if (line.span.next < 0) return std::nullopt;
    const Pos start = line.span.next;
    if (!Composed(start)) return ShownLine{*doc_.NextLine(line.span), 0, 0};
    // A line that ended inside the pre-edit, or right before it, goes on with the rest of it.
    ShownRun run = PreeditRun(start == doc_.Caret() && Composed(line.span.start) ? line.stop : 0);
    const LineSpan span = doc_.LayOutWith(run, start);
    return ShownLine{span, run.first, run.stop};
}

LineGeometry RichView::GeometryOf(const ShownLine& line) const {
    if (!Composed(line.span.start)) return doc_.Geometry(line.span);
    ShownRun run = PreeditRun(line.first);
    return doc_.GeometryWith(run, line.span);
}

RichView::Spot RichView::PreeditSpot() const {
    const int count = static_cast<int>(preedit_.widths.size());
    std::optional<ShownLine> line = Shown(doc_.LineAt(doc_.Caret()));
    Spot spot;
    // The pre-edit's characters are on at most as many lines as it has characters, and one more.
    for (int rows = 0; line && rows <= count + 1; ++rows, line = NextShown(*line)) {
        const LineGeometry geometry = GeometryOf(*line);
        int index = line->span.start == doc_.Caret() ? line->first : 0;
        for (const LineChar& c : geometry.chars) {
            if (c.length != 0) continue;
            if (index == preedit_.cursor) return {rows, c.x};
            ++index;
            if (index == count && preedit_.cursor == count) return {rows, c.x + c.width};
        }
        spot = {rows, 0};
    }
    return spot;
}

// ---- the input method's events ----

void RichView::SetPreedit(const QString& text, const QList<QInputMethodEvent::Attribute>& attributes) {
    // Input methods send empty updates as they please (on focus, on reset): those change nothing,
    // and must not bring back a caret the user scrolled away from.
    if (text.isEmpty() && !Composing()) return;
    PreeditState next;
    next.told = preedit_.told;
    next.text = text;
    const QFontMetrics& metrics = measure_->Metrics();
    for (int i = 0; i < text.size();) {
        const int units = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        next.offsets.push_back(i);
        next.widths.push_back(std::max(1, metrics.horizontalAdvance(text.mid(i, units))));
        i += units;
    }
    next.offsets.push_back(static_cast<int>(text.size()));
    // As Qt's text widgets: the cursor after the pre-edit unless the input method places it.
    int cursor = static_cast<int>(text.size());
    for (const QInputMethodEvent::Attribute& a : attributes) {
        if (a.type == QInputMethodEvent::Cursor) {
            cursor = std::clamp(a.start, 0, static_cast<int>(text.size()));
            next.cursorShown = a.length != 0;
        } else if (a.type == QInputMethodEvent::TextFormat && qvariant_cast<QTextFormat>(a.value).toCharFormat().isValid()) {
            next.formats.push_back(a);
        }
    }
    next.cursor = static_cast<int>(std::lower_bound(next.offsets.begin(), next.offsets.end(), cursor) - next.offsets.begin());
    if (text.isEmpty()) next.offsets.clear();
    preedit_ = std::move(next);
    caretPending_ = true;
    RequestUpdate();
}

void RichView::TakeInput(const QInputMethodEvent& event) {
    if (!event.commitString().isEmpty() || event.replacementLength() > 0) {
        // The commit replaces the selection, or the stretch around the caret the input method names.
        if (event.replacementStart() != 0 || event.replacementLength() > 0) {
            const Surrounding around = SurroundingText();
            const int at = around.IndexOf(doc_.Caret()) + event.replacementStart();
            const auto unit = [&](int i) { return around.starts[static_cast<std::size_t>(std::clamp(i, 0, static_cast<int>(around.text.size())))]; };
            doc_.SetSelection(unit(at), unit(at + event.replacementLength()));
        }
        InsertText(event.commitString(), EditKind::Typing);
    }
    SetPreedit(event.preeditString(), event.attributes());
}

void RichView::inputMethodEvent(QInputMethodEvent* event) {
    if (readOnly_) return event->ignore();
    host_->Act([&] { TakeInput(*event); });
    event->accept();
}

// ---- the answers ----

int RichView::Surrounding::IndexOf(Pos p) const {
    p = std::clamp(p, from, to);
    return static_cast<int>(std::lower_bound(starts.begin(), starts.end(), p) - starts.begin());
}

RichView::Surrounding RichView::SurroundingText() const {
    const Pos caret = doc_.Caret();
    Surrounding around;
    // The paragraph: from after the last break before the caret to the next break after it.
    const Pos back = std::max<Pos>(0, caret - kSurrounding);
    const std::string before = doc_.TextRange(back, caret - back);
    const std::size_t lastBreak = before.find_last_of("\r\n");
    around.from = lastBreak == std::string::npos ? doc_.CharacterStart(back) : back + static_cast<Pos>(lastBreak) + 1;
    const std::string after = doc_.TextRange(caret, kSurrounding);
    const std::size_t nextBreak = after.find_first_of("\r\n");
    const Pos limit = caret + static_cast<Pos>(nextBreak == std::string::npos ? after.size() : nextBreak);
    around.to = around.from;
    doc_.ForEachCharacter(around.from, limit, [&](Pos at, int length) {
        const QString shown = TextOf(at, at + length);
        around.text += shown;
        around.starts.insert(around.starts.end(), static_cast<std::size_t>(shown.size()), at);
        around.to = at + length;
    });
    around.starts.push_back(around.to);
    return around;
}

QRect RichView::RectAt(Pos p) const {
    const LineSpan line = doc_.LineAt(p);
    const std::optional<int> row = RowOf(line);
    if (!row) return {};
    return QRect(XOf(line, p), TextRect().top() + *row * lineHeight_, 1, lineHeight_);
}

QRect RichView::CaretRect() const {
    if (!Composing()) return RectAt(doc_.Caret());
    const std::optional<int> row = RowOf(doc_.LineAt(doc_.Caret()));
    if (!row) return {};
    const Spot spot = PreeditSpot();
    return QRect(TextRect().left() + static_cast<int>(std::min<Pos>(spot.x, kWideLayout)), TextRect().top() + (*row + spot.rowsBelow) * lineHeight_,
                 1, lineHeight_);
}

QVariant RichView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return isEnabled() && !readOnly_;
        case Qt::ImReadOnly:
            return readOnly_;
        case Qt::ImCursorRectangle:
            return CaretRect();
        case Qt::ImAnchorRectangle:
            return doc_.SelLength() > 0 ? RectAt(Anchor()) : CaretRect();
        case Qt::ImFont:
            return layoutFont_;
        case Qt::ImMaximumTextLength:
            return QVariant();  // none, as in Qt's text edits
        case Qt::ImCursorPosition:
            return SurroundingText().IndexOf(doc_.Caret());
        case Qt::ImAnchorPosition:
            return SurroundingText().IndexOf(Anchor());
        case Qt::ImSurroundingText:
            return SurroundingText().text;
        case Qt::ImTextBeforeCursor: {
            const Surrounding around = SurroundingText();
            return around.text.left(around.IndexOf(doc_.Caret()));
        }
        case Qt::ImTextAfterCursor: {
            const Surrounding around = SurroundingText();
            return around.text.mid(around.IndexOf(doc_.Caret()));
        }
        case Qt::ImCurrentSelection: {
            // The selection as far as it lies in the surrounding text: a selection may be gigabytes.
            const Surrounding around = SurroundingText();
            const int from = around.IndexOf(doc_.SelStart()), to = around.IndexOf(doc_.SelStart() + doc_.SelLength());
            return around.text.mid(from, to - from);
        }
        default:
            return QWidget::inputMethodQuery(query);  // hints, the clip rectangle, the preferred language
    }
}

}  // namespace bytefold
