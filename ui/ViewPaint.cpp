// The view's drawing: its lines painted from the layout's geometry, and where a point or the caret
// falls on the screen.
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ui/RichEdit.h"
#include "ui/SunkenEdge.h"

namespace bytefold {

// Draws from the top line down, one lineHeight_ per row; the last row may stick out below the text
// area, where the clip cuts it off. The loop leaves `span` at the first line it did not draw, or
// empty at the document's end, and warming starts from there.
void RichView::paintEvent(QPaintEvent*) {
    updatePending_ = false;
    QPainter painter(this);
    const QRect text = TextRect();
    painter.fillRect(rect(), palette().color(QPalette::Base));
    DrawSunkenEdge(painter, rect(), palette());
    painter.setClipRect(text);
    painter.setFont(layoutFont_);
    std::optional<LineSpan> span = TopLine();
    for (int y = text.top(); span && y < text.bottom(); y += lineHeight_) {
        DrawLine(painter, *span, y);
        span = doc_.NextLine(*span);
    }
    // Painted after the lines, so that no selection highlight covers it.
    if (hasFocus()) {
        const QRect caret = CaretRect();
        if (!caret.isNull()) painter.fillRect(caret, ToQColor(doc_.DefaultColour()));
    }
    StartWarming(span);
}

// Each paint restarts the warming and drops what was left of the last round. The zero timer fires
// once waiting events are handled, so the paint itself is not held up.
void RichView::StartWarming(const std::optional<LineSpan>& below) {
    warmNext_ = below ? below->start : -1;
    warmLines_ = VisibleLineCount() + 1;
    warmTop_ = anchor_;
    warming_.start(0, this);
}

// Draws each new character once on a scratch image, so that Qt's glyph cache holds it before
// scrolling brings it into view. A call runs for about 3 ms, checked between lines, and returns
// with the timer still running. Positions are kept between calls, not spans, and are tested
// against Length() again because the document may have changed.
void RichView::WarmGlyphs() {
    QElapsedTimer spent;
    spent.start();
    if (warmedFont_ != layoutFont_) {
        warmed_.clear();
        warmedFont_ = layoutFont_;
    }
    if (warmCanvas_.isNull()) warmCanvas_ = QImage(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&warmCanvas_);
    painter.setFont(layoutFont_);
    const int width = TextRect().width();
    while (!spent.hasExpired(3)) {
        if (warmLines_ <= 0 || warmNext_ < 0 || warmNext_ >= doc_.Length()) {
            // The page below is done (or there is none): the page above, then nothing.
            if (warmTop_ <= 0 || warmTop_ > doc_.Length()) return warming_.stop();
            const LineSpan top = doc_.LineAt(warmTop_);
            // With 40 visible lines this steps back 41 and warms 41, ending just above the old top
            // line. Setting warmTop_ to -1 makes the next pass through this branch stop the timer.
            warmNext_ = Walk(top, -(VisibleLineCount() + 1)).start;
            warmLines_ = VisibleLineCount() + 1;
            warmTop_ = -1;
            continue;
        }
        const LineSpan span = doc_.LineAt(warmNext_);
        for (const LineChar& c : doc_.Geometry(span).chars) {
            if (static_cast<int>(c.x) >= width) break;  // never drawn: past the view's right edge
            const unsigned char unit[2] = {doc_.ByteAt(c.at), c.length == 2 ? doc_.ByteAt(c.at + 1) : static_cast<unsigned char>(0)};
            codec_.Shown(unit, c.length, [&](char32_t code, int) {
                if (warmed_.insert(code).second) painter.drawText(0, ascent_, QString::fromUcs4(&code, 1));
            });
        }
        --warmLines_;
        const std::optional<LineSpan> next = doc_.NextLine(span);
        warmNext_ = next ? next->start : -1;
    }
}

void RichView::DrawLine(QPainter& painter, const LineSpan& span, int y) {
    const LineGeometry line = doc_.Geometry(span);
    const bool showSelection = SelectionShown() && doc_.SelLength() > 0;
    const Pos selFrom = doc_.SelStart(), selTo = doc_.SelStart() + doc_.SelLength();
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const int baseline = y + ascent_;
    TColor lastColour = doc_.DefaultColour();
    QColor lastQColour = ToQColor(lastColour);
    const int left = TextRect().left();
    const int right = TextRect().right() + 1;
    for (const LineChar& c : line.chars) {
        const int x = left + static_cast<int>(c.x);
        if (x >= right) break;
        const unsigned char unit[2] = {doc_.ByteAt(c.at), c.length == 2 ? doc_.ByteAt(c.at + 1) : static_cast<unsigned char>(0)};
        // Judged by the first byte, so a pair is highlighted whole or not at all.
        const bool selected = showSelection && c.at >= selFrom && c.at < selTo;
        if (selected) {
            painter.fillRect(x, y, c.width, lineHeight_, highlight);
            painter.setPen(highlightedText);
        } else {
            const TColor colour = doc_.ColourAt(c.at);
            // The conversion runs only when the colour changes, but the pen is set each time,
            // since a selected character may have changed it.
            if (colour != lastColour) {
                lastColour = colour;
                lastQColour = ToQColor(colour);
            }
            painter.setPen(lastQColour);
        }
        // Skipped only after the highlight is filled, so selected blanks still show. Without a tab
        // stop, a TAB is drawn as its picture, U+2409.
        if (unit[0] == ' ' || (unit[0] == '\t' && measure_.TabStop() > 0)) continue;  // blank
        codec_.Shown(unit, c.length, [&](char32_t code, int i) {
            painter.drawText(x + i * measure_.PlaceholderWidth(), baseline, QString::fromUcs4(&code, 1));
        });
    }
    // A selected line break shows as a space-wide mark after the line.
    if (showSelection && span.next > span.end && span.end >= selFrom && span.end < selTo) {
        const int x = left + static_cast<int>(line.Width());
        if (x < right) painter.fillRect(x, y, measure_.CharWidth(reinterpret_cast<const unsigned char*>(" "), 1), lineHeight_, highlight);
    }
}

int RichView::XOf(const LineSpan& span, Pos p) const {
    // Clamped as a Pos before the cast, so a very long line cannot overflow int.
    return TextRect().left() + static_cast<int>(std::min<Pos>(doc_.Geometry(span).XOf(p), kWideLayout));
}

Pos RichView::PositionInLine(const LineSpan& span, int x) const { return doc_.Geometry(span).PositionAt(x - TextRect().left()); }

// With 40 visible lines, rows 0 to 40 can be returned; a line further down gives nullopt after at
// most 41 steps.
std::optional<int> RichView::RowOf(const LineSpan& line) const {
    LineSpan span = TopLine();
    if (line.start < span.start) return std::nullopt;
    // Lines from the top down to it, no further than the page and one more.
    const int limit = VisibleLineCount() + 1;
    int row = 0;
    for (; span.start < line.start; ++row) {
        const auto next = doc_.NextLine(span);
        if (!next || row + 1 >= limit) return std::nullopt;
        span = *next;
    }
    return row;
}

QRect RichView::CaretRect() const {
    const Pos caret = doc_.Caret();
    const LineSpan line = doc_.LineAt(caret);
    const std::optional<int> row = RowOf(line);
    if (!row) return {};
    return QRect(XOf(line, caret), TextRect().top() + *row * lineHeight_, 1, lineHeight_);
}

Pos RichView::PositionAt(QPoint point) const {
    const int dy = point.y() - TextRect().top();
    // Division rounds toward zero: dy = -5 with 20-pixel lines would give 0, the top line. Hence
    // the explicit -1, one line up however far above the point is.
    const LineSpan line = Walk(TopLine(), dy < 0 ? -1 : dy / lineHeight_);
    return PositionInLine(line, point.x());
}

}  // namespace bytefold
