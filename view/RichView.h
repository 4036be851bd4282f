// RichView: the rich text view. It wraps one RichDocument and paints it in a widget of its own:
// Big5 text, a colour per byte, word wrap by the font's real widths through the document's own
// layout (so line i of the document is the line i the user sees), no scroll bars, editable.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/RichDocument.h"
#include "view/ViewHost.h"

namespace bytefold {

class Big5Codec;
class FontMeasure;
class ViewAccessibility;
struct ViewCommand;

class RichView : public QWidget, private DocumentClient {
public:
    RichView();
    ~RichView() override;

    // Where the view's user actions run and their errors go; a view of its own runs them with a
    // host that only logs.
    // The view's keys and what each runs, in the order they are tried: the one table key
    // handling reads (ViewCommands.h).
    static std::span<const ViewCommand> Commands();

    void SetHost(ViewHost* host) { host_ = host ? host : &LoggingViewHost(); }
    ViewHost& Host() const { return *host_; }

    RichDocument& Document() { return doc_; }
    const Big5Codec& Codec() const { return *codec_; }
    const FontMeasure& TextMeasure() const { return *measure_; }
    ViewAccessibility& Accessibility() { return *accessibility_; }  // what screen readers are shown

    void SetWordWrap(bool on);
    void SetHideSelection(bool on);
    void SetReadOnly(bool on) { readOnly_ = on; }
    void SetMaxLength(int n) { maxLength_ = n; }
    bool WordWrap() const { return wordWrap_; }
    bool HideSelection() const { return hideSelection_; }
    bool ReadOnly() const { return readOnly_; }
    int MaxLength() const { return maxLength_; }

    // Lays the document out again when the text area's width or the font changed.
    void UpdateLayout();
    QRect TextRect() const;
    int LineHeight() const { return lineHeight_; }
    // A line break, where it is drawn selected and where readers are told of it, is as wide as a space.
    int BreakWidth() const;
    int VisibleLineCount() const;  // lines wholly in view

    // The first line in view, after any pending scroll to the caret.
    LineSpan TopLine() const;
    void ScrollLines(Pos delta);
    // The position nearest a point of the widget, and the point of a position's left edge on its line.
    Pos PositionAt(QPoint point) const;
    int XOf(const LineSpan& span, Pos p) const;
    // The row in view of a displayed line, counted from the top line; nothing when the line is
    // above the top or further down than the page and one line more.
    std::optional<int> RowOf(const LineSpan& line) const;
    // Replaces the selection as typing does: Big5 bytes, "?" for a character outside the set.
    void InsertText(const QString& text, EditKind kind = EditKind::Other);
    void CopyToClipboard();
    // The bytes [from, to) as Unicode text, line breaks as "\n".
    QString TextOf(Pos from, Pos to) const;
    // A mapped file's bytes were withdrawn (see MappedFile): every view showing them is emptied,
    // the program's clipboard and primary selection are given up, and the user is told.
    static void LetGoOfWithdrawnBytes(const void* bytes);
    // The range the view last offered as the X11 primary selection: the text the user last selected.
    std::pair<Pos, Pos> PrimaryRange() const { return {primary_.from, primary_.to}; }
    // The input method's pre-edit as shown at the caret (empty when there is none), and its
    // cursor in UTF-16 units of it. The document never holds it: only its commit.
    const QString& PreeditText() const { return preedit_.text; }
    int PreeditCursor() const { return preedit_.offsets.empty() ? 0 : preedit_.offsets[static_cast<std::size_t>(preedit_.cursor)]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // Document notifications come by the million during a run: each only records what to do at the next paint.
    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override;
    void OnColoursChanged(Pos, Pos) override { RequestUpdate(); }
    void OnSelectionChanged() override { RequestUpdate(); }
    void OnCaretShouldBeVisible() override {
        caretPending_ = true;
        RequestUpdate();
    }
    void OnLayoutReset() override { RequestUpdate(); }
    void RequestUpdate() {
        if (updatePending_) return;
        updatePending_ = true;
        update();
    }

    void ResolveScroll() const;
    // Moves `from` over up to |delta| displayed lines, down when delta > 0, stopping at the text's
    // end or start or, going down, at the first line that starts at `until` or after it; returns
    // the lines moved over. Every walk over displayed lines is this one.
    Pos Step(LineSpan& from, Pos delta, Pos until = std::numeric_limits<Pos>::max()) const;
    // The line `delta` lines below (above, when negative) `from`, or the last (first) one.
    LineSpan Walk(LineSpan from, Pos delta) const {
        Step(from, delta);
        return from;
    }
    // Each character of a displayed line that starts left of the text area's right edge, with its
    // unit's bytes: what painting and drawing ahead both walk.
    template <class Visit>
    void EachCharInView(const LineGeometry& line, Visit&& visit) const {
        const int width = TextRect().width();
        for (const LineChar& c : line.chars) {
            if (static_cast<int>(c.x) >= width) break;  // never drawn: past the view's right edge
            // A pre-edit character holds no bytes of the document.
            const unsigned char unit[2] = {c.length > 0 ? doc_.ByteAt(c.at) : static_cast<unsigned char>(0),
                                           c.length == 2 ? doc_.ByteAt(c.at + 1) : static_cast<unsigned char>(0)};
            visit(c, unit);
        }
    }
    bool SelectionShown() const { return hasFocus() || !hideSelection_; }

    // ---- the input method (ViewInputMethod.cpp) ----
    // A displayed line as shown: the document's own, or, from the caret's line to the caret, one
    // laid out with the pre-edit at the caret; `first` is the pre-edit's first character on it
    // when it starts at the caret, `stop` where the line after it goes on.
    struct ShownLine {
        LineSpan span;
        int first = 0;
        int stop = 0;
    };
    bool Composing() const { return !preedit_.widths.empty(); }
    ShownRun PreeditRun(int first) const { return ShownRun{doc_.Caret(), &preedit_.widths, first, 0}; }
    bool Composed(Pos start) const;  // whether a line starting there is laid out with the pre-edit
    ShownLine Shown(const LineSpan& line) const;
    std::optional<ShownLine> NextShown(const ShownLine& line) const;
    LineGeometry GeometryOf(const ShownLine& line) const;
    // Where the pre-edit's cursor is: the lines below the caret's own, and its x on that line.
    struct Spot {
        int rowsBelow = 0;
        Pos x = 0;
    };
    Spot PreeditSpot() const;
    void SetPreedit(const QString& text, const QList<QInputMethodEvent::Attribute>& attributes);
    void TakeInput(const QInputMethodEvent& event);
    // The text an input method is told is around the caret: the caret's paragraph, at most
    // kSurrounding bytes to each side, with the byte position of each of its UTF-16 units.
    struct Surrounding {
        Pos from = 0, to = 0;
        QString text;
        std::vector<Pos> starts;  // one a unit, and `to` last
        int IndexOf(Pos p) const;
    };
    static constexpr Pos kSurrounding = 512;
    Surrounding SurroundingText() const;
    QRect RectAt(Pos p) const;  // a 1-pixel caret at p, in the widget; empty when p is not in view
    void DrawPreeditChar(QPainter& painter, const LineChar& c, int index, int x, int y, const QColor& pen);
    Pos Anchor() const;
    void MoveCaret(Pos to, bool extend);
    void ReplaceSelection(std::string_view bytes, EditKind kind = EditKind::Other);
    void InsertPasted(const SharedPieces& pieces);  // as ReplaceSelection, the pieces as they are
    Pos PreviousBoundary(Pos p);
    Pos NextBoundary(Pos p);
    Pos PositionInLine(const LineSpan& span, int x) const;
    QRect CaretRect() const;
    void DrawLine(QPainter& painter, const ShownLine& line, int y);
    // The first drawing of a character finds its font and rasterises its glyph, up to a tenth of a
    // second for a page of Big5 never shown. After a paint, in idle slices of a few milliseconds,
    // the characters of the page below the view, then of the page above it, are drawn off screen
    // once each, so that PageDown and PageUp find them ready; any event comes before the next slice.
    void StartWarming(const std::optional<LineSpan>& below);
    void WarmGlyphs();
    void HandleKey(QKeyEvent* event);
    // What the keys run, each from the table of commands (ViewCommands.h).
    void SelectAll();
    void Cut();
    void UndoEdit();
    void RedoEdit();
    void MoveOneCharacter(bool forward, bool shift);
    void MoveLines(Pos lines, bool shift);  // down when positive, keeping the column aimed at
    void MovePage(int direction, bool shift);
    void DeleteOneCharacter(bool forward);  // or the selection
    // After the user selects: the selection becomes the primary selection, where the platform has one.
    void OfferPrimary();
    // What a paste of the clipboard (or of the primary selection) inserts: the pieces of a copy
    // made in this program as they are, another bytefold's bytes, another program's text encoded.
    SharedPieces PasteBytes(bool primary) const;
    // The word (a run of letters and digits, of double-byte characters, of spaces or of other
    // signs) that holds p, within its displayed line.
    std::pair<Pos, Pos> WordAt(Pos p) const;
    void DragTo(QPoint at);

    static constexpr int kWideLayout = 1 << 29;  // the width lines are laid out at when word wrap is off
    RichDocument doc_;
    // Held apart so that the code page and the font measure are this file's own affair: a change to
    // either rebuilds the view, not everything that includes it.
    std::unique_ptr<Big5Codec> codec_;
    std::unique_ptr<FontMeasure> measure_;
    int lineHeight_ = 1;
    int ascent_ = 0;
    int layoutWidth_ = -1;
    bool measured_ = false;
    QFont layoutFont_;
    bool wordWrap_ = true;
    bool hideSelection_ = true;
    bool readOnly_ = false;
    int maxLength_ = 0;

    // The start of the first line in view (a byte offset survives edits and relayouts), and
    // whether it must still move to show the caret: applied by the first query that needs it.
    mutable Pos anchor_ = 0;
    mutable bool caretPending_ = false;
    bool updatePending_ = false;
    // The input's own: a drag in progress, a double click's follow-up, where Up and Down aim.
    struct InputState {
        bool dragging = false;
        QPoint dragPoint;               // where the pointer was last seen while dragging
        QBasicTimer dragScroll;         // scrolls while a drag holds the pointer above or below the text
        QElapsedTimer doubleClicked;    // a press soon after a double click, near it, selects the line
        QPoint doubleClickPoint;
        int goalX = -1;  // where Up and Down aim, kept across a run of them
        int wheelRest = 0;
    } input_;
    // The clipboard's own: what the view last offered as the primary selection.
    struct PrimaryState {
        Pos from = 0, to = 0;
        QPointer<QMimeData> offer;  // owned by the clipboard while it holds it
    } primary_;
    // The input method's pre-edit (see SetPreedit): one entry a character, surrogate pairs whole.
    struct PreeditState {
        QString text;
        std::vector<int> widths;   // each character's advance
        std::vector<int> offsets;  // each character's first UTF-16 unit, and the text's length last
        int cursor = 0;            // the input method's cursor, in characters
        bool cursorShown = true;
        QList<QInputMethodEvent::Attribute> formats;  // its TextFormat attributes
        QRect told;                                   // the cursor rectangle the input method last heard of
    } preedit_;
    // Drawing ahead's own (see StartWarming).
    struct AheadState {
        QBasicTimer timer;               // the next idle slice of drawing ahead
        Pos next = -1;                   // the start of the next line to draw ahead; -1: none
        Pos lines = 0;                   // lines of the page left to draw
        Pos top = -1;                    // the top line whose page above comes next; -1: done
        std::unordered_set<char32_t> drawn;  // characters drawn ahead in `font`
        QFont font;
        QImage canvas;
    } ahead_;
    ViewHost* host_ = &LoggingViewHost();
    std::unique_ptr<ViewAccessibility> accessibility_;  // last: it leaves before the document
};

}  // namespace bytefold
