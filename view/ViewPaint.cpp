// The view's drawing: its lines painted from the layout's geometry, and where a point or the caret
// falls on the screen.
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCharFormat>
#include <algorithm>

#include "view/RichView.h"
#include "view/Big5.h"
#include "view/FontMeasure.h"
#include "view/QtColour.h"
#include "view/SunkenEdge.h"

namespace bytefold {

// Frame and background go first, over the whole widget; the clip then keeps the lines inside the
// text area. The loop leaves `line` at the first line below the page, or empty at the document's
// end, and StartWarming picks up from there.
void RichView::paintEvent(QPaintEvent*) {
    updatePending_ = false;
    QPainter painter(this);
    const QRect text = TextRect();
    painter.fillRect(rect(), palette().color(QPalette::Base));
    DrawSunkenEdge(painter, rect(), palette());
    painter.setClipRect(text);
    painter.setFont(layoutFont_);
    std::optional<ShownLine> line = Shown(TopLine());
    for (int y = text.top(); line && y < text.bottom(); y += lineHeight_) {
        DrawLine(painter, *line, y);
        line = NextShown(*line);
    }
    if (hasFocus()) {
        const QRect caret = CaretRect();
        if (!caret.isNull() && (!Composing() || preedit_.cursorShown)) painter.fillRect(caret, ToQColor(doc_.DefaultColour()));
        // The input method places its candidate window by the caret: it hears where the caret went.
        if (caret != preedit_.told) {
            // Noted before the queued call, so that repaints with the caret in the same place
            // queue nothing more. The call itself runs after this paint has returned to the event
            // loop.
            preedit_.told = caret;
            QMetaObject::invokeMethod(this, [this] { updateMicroFocus(Qt::ImQueryInput); }, Qt::QueuedConnection);
        }
    }
    StartWarming(line ? std::optional<LineSpan>(line->span) : std::nullopt);
}

// A start of -1 stands for no line below. Each paint resets the plan, so warming begins again
// around the page now shown; a timer of 0 ms fires once the waiting window events are handled.
void RichView::StartWarming(const std::optional<LineSpan>& below) {
    ahead_.next = below ? below->start : -1;
    ahead_.lines = VisibleLineCount() + 1;
    ahead_.top = anchor_;
    ahead_.timer.start(0, this);
}

// Draws characters ahead of need on a scratch image, first the page below and then the page above,
// each code point once per font. A call ends after about 3 ms and leaves its place in `ahead_` for
// the next. The time is looked at between lines, so a line once begun is finished.
void RichView::WarmGlyphs() {
    QElapsedTimer spent;
    spent.start();
    if (ahead_.font != layoutFont_) {
        ahead_.drawn.clear();
        ahead_.font = layoutFont_;
    }
    if (ahead_.canvas.isNull()) ahead_.canvas = QImage(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&ahead_.canvas);
    painter.setFont(layoutFont_);
    while (!spent.hasExpired(3)) {
        if (ahead_.lines <= 0 || ahead_.next < 0 || ahead_.next >= doc_.Length()) {
            // The page below is done (or there is none): the page above, then nothing.
            if (ahead_.top <= 0 || ahead_.top > doc_.Length()) return ahead_.timer.stop();
            const LineSpan top = doc_.LineAt(ahead_.top);
            ahead_.next = Walk(top, -(VisibleLineCount() + 1)).start;
            ahead_.lines = VisibleLineCount() + 1;
            // Marks the page above as taken: when its lines run out as well, the test above stops
            // the timer.
            ahead_.top = -1;
            continue;
        }
        const LineSpan span = doc_.LineAt(ahead_.next);
        EachCharInView(doc_.Geometry(span), [&](const LineChar& c, const unsigned char* unit) {
            codec_->Shown(unit, c.length, [&](char32_t code, int) {
                if (ahead_.drawn.insert(code).second) painter.drawText(0, ascent_, QString::fromUcs4(&code, 1));
            });
        });
        --ahead_.lines;
        const std::optional<LineSpan> next = doc_.NextLine(span);
        ahead_.next = next ? next->start : -1;
    }
}

void RichView::DrawLine(QPainter& painter, const ShownLine& shown, int y) {
    const LineSpan& span = shown.span;
    const LineGeometry line = GeometryOf(shown);
    int preeditIndex = span.start == doc_.Caret() ? shown.first : 0;  // of the pre-edit's next character here
    const bool showSelection = SelectionShown() && doc_.SelLength() > 0;
    const Pos selFrom = doc_.SelStart(), selTo = doc_.SelStart() + doc_.SelLength();
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const int baseline = y + ascent_;
    // The document's colours as they read on this background (see ReadableOn).
    const QColor base = palette().color(QPalette::Base);
    TColor lastColour = doc_.DefaultColour();
    // Kept from one character to the next, so that a run of one colour goes through ReadableOn
    // once.
    QColor lastQColour = ReadableOn(ToQColor(lastColour), base);
    const int left = TextRect().left();
    EachCharInView(line, [&](const LineChar& c, const unsigned char* unit) {
        const int x = left + static_cast<int>(c.x);
        // A length of 0 marks a character of the pre-edit. It has no place in the document, so the
        // selection and colour lookups below must not see it.
        if (c.length == 0) return DrawPreeditChar(painter, c, preeditIndex++, x, y, ReadableOn(ToQColor(doc_.DefaultColour()), base));
        const bool selected = showSelection && c.at >= selFrom && c.at < selTo;
        if (selected) {
            painter.fillRect(x, y, c.width, lineHeight_, highlight);
            painter.setPen(highlightedText);
        } else {
            const TColor colour = doc_.ColourAt(c.at);
            if (colour != lastColour) {
                lastColour = colour;
                lastQColour = ReadableOn(ToQColor(colour), base);
            }
            painter.setPen(lastQColour);
        }
        // Left only after the fill, so that a selected blank still shows its highlight. With no
        // tab stop set, a tab goes on to the codec like other characters.
        if (unit[0] == ' ' || (unit[0] == '\t' && measure_->TabStop() > 0)) return;  // blank
        codec_->Shown(unit, c.length, [&](char32_t code, int i) {
            // One character can show as several code points side by side: with a placeholder width
            // of 8, the third (i = 2) goes at x + 16.
            painter.drawText(x + i * measure_->PlaceholderWidth(), baseline, QString::fromUcs4(&code, 1));
        });
    });
    // A selected line break shows as a space-wide mark after the line.
    if (showSelection && span.next > span.end && span.end >= selFrom && span.end < selTo) {
        const int x = left + static_cast<int>(line.Width());
        if (x < left + TextRect().width()) painter.fillRect(x, y, BreakWidth(), lineHeight_, highlight);
    }
}

int RichView::XOf(const LineSpan& span, Pos p) const {
    // Capped while still a Pos, so that a very long line cannot overflow the int.
    return TextRect().left() + static_cast<int>(std::min<Pos>(doc_.Geometry(span).XOf(p), kWideLayout));
}

Pos RichView::PositionInLine(const LineSpan& span, int x) const { return doc_.Geometry(span).PositionAt(x - TextRect().left()); }

std::optional<int> RichView::RowOf(const LineSpan& line) const {
    LineSpan span = TopLine();
    if (line.start < span.start) return std::nullopt;
    // Lines from the top down to it, no further than the page and one more.
    const Pos row = Step(span, VisibleLineCount(), line.start);
    // Step has moved `span` along; if it still starts before `line`, the line lies below the page.
    if (span.start < line.start) return std::nullopt;
    return static_cast<int>(row);
}

void RichView::DrawPreeditChar(QPainter& painter, const LineChar& c, int index, int x, int y, const QColor& pen) {
    // `offsets` has one entry past the last character, its end: with {0, 1, 3}, index 1 starts at
    // unit 1 and is 2 units long.
    const int unit = preedit_.offsets[static_cast<std::size_t>(index)];
    const int units = preedit_.offsets[static_cast<std::size_t>(index) + 1] - unit;
    // The input method's format for it; where it gives none, the pre-edit is underlined.
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    for (const QInputMethodEvent::Attribute& a : preedit_.formats) {
        // A matching attribute replaces the default underline too; where several cover the unit,
        // the last one wins.
        if (unit >= a.start && unit < a.start + a.length) format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
    }
    if (format.background().style() != Qt::NoBrush) painter.fillRect(x, y, c.width, lineHeight_, format.background());
    const QColor colour = format.foreground().style() != Qt::NoBrush ? format.foreground().color() : pen;
    painter.setPen(colour);
    painter.drawText(x, y + ascent_, preedit_.text.mid(unit, units));
    const QTextCharFormat::UnderlineStyle underline = format.underlineStyle();
    if (underline == QTextCharFormat::NoUnderline) return;
    const Qt::PenStyle style = underline == QTextCharFormat::DashUnderline      ? Qt::DashLine
                               : underline == QTextCharFormat::DotLine          ? Qt::DotLine
                               : underline == QTextCharFormat::DashDotLine      ? Qt::DashDotLine
                               : underline == QTextCharFormat::DashDotDotLine   ? Qt::DashDotDotLine
                                                                                : Qt::SolidLine;
    const int under = y + ascent_ + std::max(1, measure_->Metrics().underlinePos());
    painter.setPen(QPen(format.underlineColor().isValid() ? format.underlineColor() : colour, 1, style));
    painter.drawLine(x, under, x + c.width - 1, under);
}

Pos RichView::PositionAt(QPoint point) const {
    const int dy = point.y() - TextRect().top();
    const LineSpan line = Walk(TopLine(), dy < 0 ? -1 : dy / lineHeight_);
    return PositionInLine(line, point.x());
}

}  // namespace bytefold
