/*
 * Shows and edits a document of Big5 bytes in a Qt widget. FontMeasure gives the document the
 * width of each character, the document breaks its text into lines by those widths, and RichView
 * paints the lines and turns keys and mouse into selections and edits. The view keeps no table of
 * lines: anchor_ holds the byte position of the top one, and rows on screen are found by walking
 * from there. A caret move only sets caretPending_, and the scroll it needs is worked out when the
 * top line is next asked for. UpdateLayout has to run before lines are measured or drawn, and
 * TRichEdit sees to that when it sets font or bounds.
 */
#include "ui/RichEdit.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QTimerEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <optional>

#include "core/BigAlloc.h"
#include "ui/Forms.h"
#include "ui/SunkenEdge.h"
#include "ui/ViewAccessible.h"
#include "ui/ViewClipboard.h"

namespace bytefold {

namespace {
constexpr int kFrame = 2;   // the sunken edge
constexpr int kMargin = 1;  // between the edge and the text
constexpr int kWideLayout = 1 << 29;  // the width lines are laid out at when word wrap is off
}  // namespace

// ---- FontMeasure ----

namespace {
// The CJK ideographs that Big5's Chinese characters decode to.
bool IsIdeograph(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF); }
}  // namespace

// A width of -1 marks a pair not measured yet. It cannot be mistaken for a real width, because
// Compute returns at least 1.
FontMeasure::FontMeasure(const Big5Codec& codec) : codec_(codec), metrics_(QFont()), double_(65536, -1) {}

// Order matters here: Compute reads placeholder_ and ideograph_, so both are set before the single
// bytes are measured. Clearing ideograph_ keeps the former font's width from being used for the
// new one.
void FontMeasure::SetFont(const QFont& font) {
    metrics_ = QFontMetrics(font);
    ideograph_ = 0;
    placeholder_ = std::max(1, metrics_.horizontalAdvance(QChar(static_cast<char16_t>(Big5Codec::kPlaceholder))));
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        single_[static_cast<std::size_t>(b)] = Compute(&byte, 1);
    }
    SetSingleByteWidths(single_.data());
    // Widths of pairs measured with the former font no longer hold.
    std::fill(double_.begin(), double_.end(), -1);
    // A CJK font draws every ideograph one em wide. When a spread of them agrees, the rest are
    // taken to be that wide too: measuring each of Big5's 13,000 costs the font a glyph load
    // apiece, and a long paragraph of Chinese or binary text meets thousands at its first paint.
    // Measuring the sample also finds and loads the fallback font they come from here, with the
    // font, rather than in the first run's paint.
    const auto uniform = [this](std::initializer_list<char16_t> sample) {
        // If the font gives the first character no width, this is 1, the loop's comparison with 0
        // fails, and the answer is 0.
        const int width = std::max(1, metrics_.horizontalAdvance(QChar(*sample.begin())));
        for (const char16_t c : sample) {
            if (metrics_.horizontalAdvance(QChar(c)) != width) return 0;
        }
        return width;
    };
    // The sample runs from one-stroke characters to dense ones. If their widths differ, ideograph_
    // stays 0 and Compute measures each ideograph by itself.
    ideograph_ = uniform({u'\u4E2D', u'\u4E00', u'\u6587', u'\u5B57', u'\u9F9C', u'\u7E41', u'\u9AD4', u'\u5100', u'\u9EBC'});
}

// Bytes that do not decode take one placeholder each: with a placeholder 8 wide, a bad pair is 16
// wide, which is the room DrawLine needs for two. No result is below 1, so each character moves
// the line on.
int FontMeasure::Compute(const unsigned char* bytes, int length) const {
    const char32_t c = codec_.Decode(bytes, length);
    if (c == 0) return placeholder_ * length;
    if (ideograph_ > 0 && IsIdeograph(c)) return ideograph_;
    // A character of the basic plane is measured straight from the font, without laying out a
    // string: a page of new Chinese characters is measured at a time.
    if (c < 0x10000) return std::max(1, metrics_.horizontalAdvance(QChar(static_cast<char16_t>(c))));
    // A character beyond the basic plane takes two UTF-16 units, which a single QChar cannot hold.
    return std::max(1, metrics_.horizontalAdvance(QString::fromUcs4(&c, 1)));
}

// ---- RichView ----

RichView::RichView() : measure_(codec_) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    // From here on the document reports its edits to OnTextReplaced; the destructor ends this.
    doc_.AddClient(this);
    InstallViewAccessibility();
    accessibility_ = std::make_unique<ViewAccessibility>(*this);
    // The layout is set up by the first UpdateLayout, once the owner has given the font.
}

RichView::~RichView() { doc_.RemoveClient(this); }

// The text area lies 3 pixels in from each side, so a widget 200 wide leaves 194 for text.
QRect RichView::TextRect() const { return rect().adjusted(kFrame + kMargin, kFrame + kMargin, -(kFrame + kMargin), -(kFrame + kMargin)); }

// Counts whole rows only: a height of 100 with lines of 16 gives 6, though paintEvent also draws
// the part of a seventh. The minimum of 1 keeps paging and scrolling moving in a very low view.
int RichView::VisibleLineCount() const { return std::max(1, TextRect().height() / lineHeight_); }

void RichView::UpdateLayout() {
    const int width = wordWrap_ ? std::max(1, TextRect().width()) : kWideLayout;
    // With word wrap off the width is constant, so resizing the window ends here and causes no new
    // layout.
    if (measured_ && width == layoutWidth_ && font() == layoutFont_) return;
    if (!measured_ || font() != layoutFont_) {
        measured_ = true;
        layoutFont_ = font();
        measure_.SetFont(layoutFont_);
        // Tab stops every half inch: 48 pixels at 96 pixels per inch.
        measure_.SetTabStop((48 * logicalDpiX() + 48) / 96);
        const QFontMetrics& m = measure_.Metrics();
        lineHeight_ = std::max(1, m.lineSpacing());
        ascent_ = m.ascent();
    }
    // The document is told last, when measure_ already holds the new font's widths and tab stop.
    layoutWidth_ = width;
    doc_.SetLayout(&measure_, width);
}

void RichView::SetWordWrap(bool on) {
    wordWrap_ = on;
    UpdateLayout();
}

void RichView::SetHideSelection(bool on) {
    hideSelection_ = on;
    update();
}

// Moves anchor_ along with an edit made anywhere in the document. It may end up in the middle of a
// line, which TopLine puts right.
void RichView::OnTextReplaced(Pos at, Pos removed, Pos inserted) {
    anchor_ = FollowEdit(anchor_, at, removed, inserted);
    RequestUpdate();
}

// Though const, this may change anchor_: it first applies a scroll still owed to the caret, then
// moves anchor_ back to the start of its line, since an edit or a new wrap width can leave it
// inside one.
LineSpan RichView::TopLine() const {
    ResolveScroll();
    const LineSpan top = doc_.LineAt(anchor_);
    anchor_ = top.start;
    return top;
}

// Moves delta lines down, or up when negative, and stops at either end of the document. Callers
// may therefore ask for too many lines, but cannot assume they got them all.
LineSpan RichView::Walk(LineSpan from, Pos delta) const {
    for (; delta > 0; --delta) {
        const auto next = doc_.NextLine(from);
        if (!next) break;
        from = *next;
    }
    for (; delta < 0; ++delta) {
        const auto previous = doc_.PreviousLine(from);
        if (!previous) break;
        from = *previous;
    }
    return from;
}

void RichView::ResolveScroll() const {
    if (!caretPending_) return;
    caretPending_ = false;
    // Only the lines between the top and the caret, at most a page of them, are laid out: the
    // caret may be gigabytes away from the top after a run.
    const LineSpan caretLine = doc_.LineAt(doc_.Caret());
    // Reads anchor_ directly, as TopLine would call back into this method.
    const LineSpan top = doc_.LineAt(anchor_);
    // With 10 rows, a caret above the top becomes the top line. A caret more than 9 lines below it
    // puts the top 9 lines before the caret, so that it lands in the last whole row. Anywhere
    // between, the view stays put.
    const Pos visible = VisibleLineCount();
    if (caretLine.start < top.start) {
        anchor_ = caretLine.start;
    } else if (Walk(top, visible - 1).start < caretLine.start) {
        anchor_ = Walk(caretLine, -(visible - 1)).start;
    }
}

void RichView::ScrollLines(Pos delta) {
    const LineSpan top = TopLine();
    LineSpan target = Walk(top, delta);
    if (delta > 0) {
        // The last line may come no higher than the bottom.
        const Pos visible = VisibleLineCount();
        Pos below = 0;
        for (LineSpan probe = target; below < visible - 1; ++below) {
            const auto next = doc_.NextLine(probe);
            if (!next) break;
            probe = *next;
        }
        // Stopping at top keeps a downward scroll from ever moving up. It also means a previous
        // line exists whenever it is dereferenced.
        for (Pos back = visible - 1 - below; back > 0 && target.start > top.start; --back) target = *doc_.PreviousLine(target);
    }
    if (target.start != top.start) {
        anchor_ = target.start;
        update();
    }
}

// ---- painting ----

void RichView::paintEvent(QPaintEvent*) {
    updatePending_ = false;
    QPainter painter(this);
    const QRect text = TextRect();
    painter.fillRect(rect(), palette().color(QPalette::Base));
    DrawSunkenEdge(painter, rect(), palette());
    // The last row may be cut off by the bottom; clipping keeps it from painting over the edge.
    painter.setClipRect(text);
    painter.setFont(layoutFont_);
    std::optional<LineSpan> span = TopLine();
    for (int y = text.top(); span && y < text.bottom(); y += lineHeight_) {
        DrawLine(painter, *span, y);
        span = doc_.NextLine(*span);
    }
    if (hasFocus()) {
        // The rectangle is null when the caret's line is not on the page.
        const QRect caret = CaretRect();
        if (!caret.isNull()) painter.fillRect(caret, ToQColor(doc_.DefaultColour()));
    }
}

// Draws each character on its own at the x the document laid out, so what is painted agrees with
// the positions that XOf and PositionInLine work with.
void RichView::DrawLine(QPainter& painter, const LineSpan& span, int y) {
    const LineGeometry line = doc_.Geometry(span);
    const bool showSelection = SelectionShown() && doc_.SelLength() > 0;
    const Pos selFrom = doc_.SelStart(), selTo = doc_.SelStart() + doc_.SelLength();
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const int baseline = y + ascent_;
    // The last colour is kept so that a run of one colour is converted only once.
    TColor lastColour = doc_.DefaultColour();
    QColor lastQColour = ToQColor(lastColour);
    const int left = TextRect().left();
    const int right = TextRect().right() + 1;
    for (const LineChar& c : line.chars) {
        const int x = left + static_cast<int>(c.x);
        // With word wrap off a line can run far past the view; the rest of it is skipped.
        if (x >= right) break;
        const unsigned char unit[2] = {doc_.ByteAt(c.at), c.length == 2 ? doc_.ByteAt(c.at + 1) : static_cast<unsigned char>(0)};
        const bool selected = showSelection && c.at >= selFrom && c.at < selTo;
        if (selected) {
            painter.fillRect(x, y, c.width, lineHeight_, highlight);
            painter.setPen(highlightedText);
        } else {
            const TColor colour = doc_.ColourAt(c.at);
            if (colour != lastColour) {
                lastColour = colour;
                lastQColour = ToQColor(colour);
            }
            painter.setPen(lastQColour);
        }
        // This comes after the fill, so selected blanks are still highlighted. Without tab stops a
        // tab goes on to the codec and is drawn as a visible sign.
        if (unit[0] == ' ' || (unit[0] == '\t' && measure_.TabStop() > 0)) continue;  // blank
        codec_.Shown(unit, c.length, [&](char32_t code, int i) {
            painter.drawText(x + i * measure_.PlaceholderWidth(), baseline, QString::fromUcs4(&code, 1));
        });
    }
    // A selected line break shows as a space-wide mark after the line.
    if (showSelection && span.next > span.end && span.end >= selFrom && span.end < selTo) {
        // A line that merely wraps has next equal to end and gets no mark, since there is no break
        // to select.
        const int x = left + static_cast<int>(line.Width());
        if (x < right) painter.fillRect(x, y, measure_.CharWidth(reinterpret_cast<const unsigned char*>(" "), 1), lineHeight_, highlight);
    }
}

int RichView::XOf(const LineSpan& span, Pos p) const {
    // The limit keeps the sum within an int, however far along an unwrapped line p lies.
    return TextRect().left() + static_cast<int>(std::min<Pos>(doc_.Geometry(span).XOf(p), kWideLayout));
}

Pos RichView::PositionInLine(const LineSpan& span, int x) const { return doc_.Geometry(span).PositionAt(x - TextRect().left()); }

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
    // RowOf asks for the top line and so applies a pending scroll first: the row is the one the
    // caret has after it.
    const LineSpan line = doc_.LineAt(caret);
    const std::optional<int> row = RowOf(line);
    if (!row) return {};
    return QRect(XOf(line, caret), TextRect().top() + *row * lineHeight_, 1, lineHeight_);
}

Pos RichView::PositionAt(QPoint point) const {
    const int dy = point.y() - TextRect().top();
    // A point 5 pixels above the text would divide to row 0, so a negative dy is taken as one line
    // up. Below the last line, Walk stops at that line.
    const LineSpan line = Walk(TopLine(), dy < 0 ? -1 : dy / lineHeight_);
    return PositionInLine(line, point.x());
}

// ---- editing ----

Pos RichView::Anchor() const {
    // The caret sits at one end of the selection and this gives the other, the end that stays put
    // while extending. With start 4, length 6 and the caret at 4 it is 10. With nothing selected
    // both ends are the caret.
    const Pos from = doc_.SelStart(), to = from + doc_.SelLength();
    return doc_.Caret() == from ? to : from;
}

// Nothing is scrolled here: caretPending_ leaves that to the next TopLine, so several moves in a
// row cost one scroll.
void RichView::MoveCaret(Pos to, bool extend) {
    doc_.SetSelection(extend ? Anchor() : to, to);
    if (extend) OfferPrimary();
    caretPending_ = true;
    RequestUpdate();
}

void RichView::ReplaceSelection(std::string_view bytes, EditKind kind) {
    if (readOnly_) return;
    const Pos from = doc_.SelStart(), removed = doc_.SelLength();
    // The selected bytes count as already gone: with a limit of 100, a length of 98 and 5
    // selected, 7 new bytes just fit. Text that is too long is refused whole, not cut, and a limit
    // of 0 means none.
    if (maxLength_ > 0 && doc_.Length() - removed + static_cast<Pos>(bytes.size()) > maxLength_) {
        QApplication::beep();
        return;
    }
    doc_.Edit(from, removed, bytes, kind);
    MoveCaret(from + static_cast<Pos>(bytes.size()), false);
}

// The clipboard's operations are in ViewClipboard.cpp.

// A character, a double-byte one or a line break (CR LF, LF or CR) is one unit for the caret.
Pos RichView::PreviousBoundary(Pos p) {
    // Works from the byte before p, which may be in a line break, be the second half of a pair, or
    // be a character by itself.
    if (p <= 0) return 0;
    const LineSpan span = doc_.LineAt(p - 1);
    // In "ab", CR, LF, position 4 goes back to 2 in one step, so the caret never stops between CR
    // and LF.
    if (p - 1 >= span.end) return span.end;
    const LineGeometry line = doc_.Geometry(span);
    const LineChar* c = line.CharAt(p - 1);
    return c ? c->at : span.start;
}

Pos RichView::NextBoundary(Pos p) {
    if (p >= doc_.Length()) return doc_.Length();
    const LineSpan span = doc_.LineAt(p);
    // A negative next means that no line follows.
    if (p >= span.end) return span.next >= 0 ? span.next : doc_.Length();
    const LineGeometry line = doc_.Geometry(span);
    const LineChar* c = line.CharAt(p);
    return c ? c->at + c->length : span.end;
}

void RichView::keyPressEvent(QKeyEvent* event) {
    Dispatch([&] { HandleKey(event); });
}

void RichView::HandleKey(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const Pos caret = doc_.Caret();
    const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp ||
                          event->key() == Qt::Key_PageDown;
    // goalX_ is the x that vertical moves aim for, and -1 means none is set. Any other key drops
    // it.
    if (!vertical) goalX_ = -1;

    if (event->matches(QKeySequence::SelectAll)) {
        doc_.SetSelection(0, doc_.Length());
        OfferPrimary();
        return;
    }
    if (event->matches(QKeySequence::Copy)) return CopyToClipboard();
    if (event->matches(QKeySequence::Cut)) {
        CopyToClipboard();
        // ReplaceSelection does nothing in a read-only view, so Cut only copies there.
        if (doc_.SelLength()) ReplaceSelection({});
        return;
    }
    if (event->matches(QKeySequence::Paste)) return ReplaceSelection(PasteBytes(false).View());
    // Ctrl+Y redoes as well as the platform's own keys (Ctrl+Shift+Z here).
    if (event->matches(QKeySequence::Undo)) {
        // Undo and redo do not pass through ReplaceSelection, so they check readOnly_ themselves.
        if (!readOnly_) doc_.Undo();
        return;
    }
    if (event->matches(QKeySequence::Redo) || (control && !shift && event->key() == Qt::Key_Y)) {
        if (!readOnly_) doc_.Redo();
        return;
    }

    const auto lineOf = [&](Pos p) { return doc_.LineAt(p); };
    const auto vertically = [&](Pos lines) {
        const LineSpan line = lineOf(caret);
        // Set only by the first of several vertical moves. Going down from x 300 through a line
        // that ends at 40, the caret returns to 300 on the next long line.
        if (goalX_ < 0) goalX_ = XOf(line, caret);
        MoveCaret(PositionInLine(Walk(line, lines), goalX_), shift);
    };
    // With text selected, a plain Left or Right goes to that end of the selection and no further.
    const bool collapse = !shift && doc_.SelLength() > 0;
    switch (event->key()) {
        case Qt::Key_Left:
            return MoveCaret(collapse ? doc_.SelStart() : PreviousBoundary(caret), shift);
        case Qt::Key_Right:
            return MoveCaret(collapse ? doc_.SelStart() + doc_.SelLength() : NextBoundary(caret), shift);
        case Qt::Key_Up:
            return vertically(-1);
        case Qt::Key_Down:
            return vertically(1);
        case Qt::Key_PageUp:
            // The text scrolls a page and then the caret moves as many lines, so it keeps its row.
            // At the ends of the document the scroll stops short, but the caret can still move.
            ScrollLines(-VisibleLineCount());
            return vertically(-VisibleLineCount());
        case Qt::Key_PageDown:
            ScrollLines(VisibleLineCount());
            return vertically(VisibleLineCount());
        case Qt::Key_Home:
            return MoveCaret(control ? 0 : lineOf(caret).start, shift);
        case Qt::Key_End:
            return MoveCaret(control ? doc_.Length() : lineOf(caret).end, shift);
        case Qt::Key_Backspace:
            if (doc_.SelLength() > 0) return ReplaceSelection({});
            // Selecting from the caret to the previous boundary makes ReplaceSelection remove a
            // whole unit, both bytes of a pair or both of CR LF. At the start of the text the
            // selection is empty and nothing goes.
            doc_.SetSelection(caret, PreviousBoundary(caret));
            return ReplaceSelection({}, EditKind::Backspace);
        case Qt::Key_Delete:
            if (doc_.SelLength() > 0) return ReplaceSelection({});
            doc_.SetSelection(caret, NextBoundary(caret));
            return ReplaceSelection({}, EditKind::Delete);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return ReplaceSelection("\r\n", EditKind::Typing);
        default:
            break;
    }
    const QString text = event->text();
    // Shortcuts and unprintable keys are left to QWidget, so they insert no text.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return InsertText(text, EditKind::Typing);
    }
    QWidget::keyPressEvent(event);
}

void RichView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) Dispatch([&] { InsertText(event->commitString(), EditKind::Typing); });
    event->accept();
}

QVariant RichView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Input methods are switched off for a read-only view, and the caret's rectangle tells them
    // where to put their own windows.
    if (query == Qt::ImEnabled) return !readOnly_;
    if (query == Qt::ImCursorRectangle) return CaretRect();
    return QWidget::inputMethodQuery(query);
}

// ---- mouse, focus, size ----

void RichView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        // Pastes the primary selection where the pointer is, as X11 programs do.
        if (!QGuiApplication::clipboard()->supportsSelection() || readOnly_) return;
        Dispatch([&] {
            // The bytes are fetched before the selection changes, since the primary selection may
            // be this view's own text. The empty selection at p then makes the paste insert there
            // and replace nothing.
            const PasteBuffer bytes = PasteBytes(true);
            const Pos p = PositionAt(at);
            doc_.SetSelection(p, p);
            ReplaceSelection(bytes.View());
        });
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    goalX_ = -1;
    // A third press soon after a double click selects the displayed line, its break included.
    if (doubleClicked_.isValid() && doubleClicked_.elapsed() < QApplication::doubleClickInterval() &&
        (at - doubleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        // A fourth press then counts as an ordinary click.
        doubleClicked_.invalidate();
        const LineSpan line = doc_.LineAt(PositionAt(at));
        doc_.SetSelection(line.start, line.next >= 0 ? line.next : doc_.Length());
        OfferPrimary();
        caretPending_ = true;
        RequestUpdate();
        return;
    }
    dragging_ = true;
    MoveCaret(PositionAt(at), event->modifiers() & Qt::ShiftModifier);
}

void RichView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // The character under the pointer: the nearest boundary, or the one before it when the
    // pointer is over the character that ends there.
    const QPoint at = event->position().toPoint();
    Pos p = PositionAt(at);
    const LineSpan line = doc_.LineAt(p);
    // If a character reaches from x 20 to 30 and the pointer is at 27, p is the boundary at 30,
    // and stepping back gives the character itself.
    if (p > line.start && at.x() < XOf(line, p)) p = PreviousBoundary(p);
    const auto [from, to] = WordAt(p);
    doc_.SetSelection(from, to);
    OfferPrimary();
    doubleClicked_.start();
    doubleClickPoint_ = at;
    dragging_ = false;
    RequestUpdate();
}

std::pair<Pos, Pos> RichView::WordAt(Pos p) const {
    // The search stays within one displayed line, so a word that wraps is selected only up to the
    // wrap.
    const LineGeometry line = doc_.Geometry(doc_.LineAt(p));
    const auto kind = [&](const LineChar& c) {
        if (c.length == 2) return 1;
        const unsigned char b = doc_.ByteAt(c.at);
        if (b == ' ' || b == '\t') return 2;
        if (std::isalnum(b) || b == '_' || b >= 0x80) return 3;
        return 4;
    };
    // The word is the run of characters of one kind around p.
    Pos from = line.span.start, to = line.span.start;
    // Kinds start at 1, so 0 makes the first character open a run.
    int current = 0;
    for (const LineChar& c : line.chars) {
        const int k = kind(c);
        if (k != current) {
            // In "ab cd" with p at 3, runs open at 0, 2 and 3, and the last reaches the end: the
            // answer is 3 to 5. With p at 1 the run opening at 2 ends the search, leaving 0 to 2.
            // An empty line gives an empty range at its start.
            if (c.at > p) break;
            current = k;
            from = c.at;
        }
        to = c.at + c.length;
    }
    return {from, std::max(from, to)};
}

void RichView::DragTo(QPoint at) {
    // Kept for the timer, which has no pointer position of its own.
    dragPoint_ = at;
    doc_.SetSelection(Anchor(), PositionAt(at));
    OfferPrimary();
    update();
}

void RichView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Past the top or the bottom the text scrolls a line at a time, and goes on while the pointer stays there.
    const bool outside = at.y() < TextRect().top() || at.y() > TextRect().bottom();
    if (outside) {
        ScrollLines(at.y() < TextRect().top() ? -1 : 1);
        // A running timer is left alone: restarting it with each small movement would keep putting
        // off its next tick.
        if (!dragScroll_.isActive()) dragScroll_.start(50, this);
    } else {
        dragScroll_.stop();
    }
    DragTo(at);
}

void RichView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != dragScroll_.timerId()) return QWidget::timerEvent(event);
    // A still pointer sends no move events, so each tick repeats the last one: scroll a line, then
    // extend the selection to what is now under the pointer.
    if (!dragging_) return dragScroll_.stop();
    ScrollLines(dragPoint_.y() < TextRect().top() ? -1 : 1);
    DragTo(dragPoint_);
}

void RichView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    dragScroll_.stop();
}

void RichView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a wheel, and finer devices send less. The remainder is
    // carried over: two events of 70 make 140, which is one step with 20 left. A turn away from
    // the user is positive and scrolls up, hence the minus sign.
    wheelRest_ += event->angleDelta().y();
    const int steps = wheelRest_ / 120;
    wheelRest_ -= steps * 120;
    if (steps) ScrollLines(-3 * steps);
    event->accept();
}

void RichView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The caret is painted only while the view has focus, so gaining or losing it needs a repaint.
    update();
}

void RichView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void RichView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateLayout();
}

void RichView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) UpdateLayout();
    if (event->type() == QEvent::PaletteChange) update();
}

// ---- TRichEdit ----

BYTEFOLD_DEFINE_CLASS(TRichEdit, TControl, MadeByName::Yes,
    .properties = {
        {"WordWrap", props::Boolean(&TRichEdit::SetWordWrap)},
        {"HideSelection", props::Boolean(&TRichEdit::SetHideSelection)},
        {"ReadOnly", props::Boolean(&TRichEdit::SetReadOnly)},
        {"MaxLength", props::Integer(&TRichEdit::SetMaxLength)},
    });

// FontChanged comes last, when view_ and doc_ are set: it gives the document its default colour
// and the view its first layout, which RichView's constructor leaves undone.
TRichEdit::TRichEdit(TComponent* owner)
    : TControl(owner, new RichView), view_(static_cast<RichView*>(Widget())), doc_(&view_->Document()) {
    view_->setBackgroundRole(QPalette::Base);
    SetColor(clWindow);
    FontChanged();
}

// If the resize has already reached the view by an event, the second UpdateLayout finds the same
// width and returns at once.
void TRichEdit::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    if (!Loading()) view_->UpdateLayout();  // a hidden widget hears of its new size only when shown; the layout may be used before
}

void TRichEdit::FontChanged() {
    TControl::FontChanged();
    if (!view_) return;  // still being made
    // The colour is not part of the QFont that UpdateLayout compares, so it is passed to the
    // document separately.
    doc_->SetDefaultColour(Font().Color());
    view_->UpdateLayout();
}

}  // namespace bytefold
