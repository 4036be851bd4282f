// A view with no form around it: it edits and paints, and its errors reach the host it was given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "view/Big5.h"
#include "view/FontMeasure.h"
#include "view/QtColour.h"
#include "view/RichView.h"

namespace bytefold {
namespace {

// Stands in for the form: a view hands it work through Act, and the message of an Exception raised
// there is kept in order instead of being shown, so a test can compare the whole list.
class RecordingHost final : public ViewHost {
public:
    void Act(const std::function<void()>& action) override {
        try {
            // Only Exception is caught; any other type passes through Act and fails the test
            // rather than being recorded as an ordinary error.
            action();
        } catch (const Exception& e) {
            errors.push_back(e.Message());
        }
    }
    void BeginBusy() override { ++busy; }
    std::vector<std::string> errors;
    int busy = 0;
};

// Holds a view with no parent and no host, never shown; the tests drive it by events sent straight
// to it and by grab.
class ViewAlone : public ::testing::Test {
protected:
    void SetUp() override {
        view_.resize(300, 120);
        // A hidden widget gets its resize event only when it is shown or grabbed, so the lines are
        // laid out for the new size by hand.
        view_.UpdateLayout();
    }
    void Type(Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        // sendEvent delivers the key before it returns and needs no focus, so the document can be
        // checked on the next line.
        QApplication::sendEvent(&view_, &press);
    }
    RichView view_;
};

TEST_F(ViewAlone, TypesAndPaintsWithNoHostOfItsOwn) {
    view_.Document().SetText(std::string_view("ab"));
    // The caret goes behind the b, so the key gives "abc"; at offset 0 it would give "cab".
    view_.Document().SetSelStart(2);
    Type(Qt::Key_C, "c");
    EXPECT_EQ(view_.Document().Text(), "abc");
    const QImage picture = view_.grab().toImage();
    EXPECT_FALSE(picture.isNull());
}

// Two views show text held by the same owner and report to the same host. Both must end up empty,
// yet the host may hear of the loss only once.
TEST_F(ViewAlone, WithdrawnBytesEmptyTheViewAndTellItsHostOnce) {
    RecordingHost host;
    view_.SetHost(&host);
    RichView second;
    second.SetHost(&host);
    // Only the owner's address matters, as the key by which views are found; the int's value is
    // not used. The text itself is a literal, so its bytes stay valid throughout.
    const auto owner = std::make_shared<int>(0);
    view_.Document().SetText(SharedText{"mapped bytes", owner});
    second.Document().SetText(SharedText{"mapped bytes", owner});
    // The call is static and is given no view: it has to find both by the owner they share.
    RichView::LetGoOfWithdrawnBytes(owner.get());
    EXPECT_EQ(view_.Document().Length(), 0);
    EXPECT_EQ(second.Document().Length(), 0);
    EXPECT_EQ(host.errors, std::vector<std::string>{std::string(messages::StreamRead)});
    // The host is a local and dies before the fixture's view, so the view must drop its pointer
    // first. The second view was declared after the host and is destroyed before it.
    view_.SetHost(nullptr);
}


// ---- colours on any theme ----

struct ReadableCase {
    const char* name;
    QColor colour, background;
    bool kept;  // the colour stays exactly as it is
};

// Each case either keeps its colour exactly or has it changed. A changed one must reach
// kReadableContrast, keep its hue, and have moved no further in lightness than kAimedContrast asks
// for.
TEST(Readable, KeepsTheLightPalettesColoursAndLightensOrDarkensTheRestToTheFloor) {
    const QColor dark(0x24, 0x24, 0x24);  // Adwaita's dark base
    const ReadableCase cases[] = {
        {"blue on white", Qt::blue, Qt::white, true},
        {"red on white, 4.0:1 as on any white page", Qt::red, Qt::white, true},
        {"black on white", Qt::black, Qt::white, true},
        {"white text on the dark base", Qt::white, dark, true},
        {"blue on the dark base, 1.73:1", ToQColor(clBlue), dark, false},
        {"red on the dark base, 3.54:1", ToQColor(clRed), dark, false},
        {"blue on black", Qt::blue, Qt::black, false},
        {"red on a light grey, darker than on white", Qt::red, QColor(0xd0, 0xd0, 0xd0), false},
        {"blue on a mid grey, where only a darker blue reaches the floor", Qt::blue, QColor(0x80, 0x80, 0x80), false},
        {"black on black", Qt::black, Qt::black, false},
    };
    for (const ReadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor painted = ReadableOn(c.colour, c.background);
        if (c.kept) {
            // Equality, not a ratio: a colour that already reads must come back untouched, so the
            // remaining checks do not apply to it.
            EXPECT_EQ(painted, c.colour);
            continue;
        }
        EXPECT_GE(ContrastRatio(painted, c.background), kReadableContrast);
        // Greys have no hue to compare, so black on black skips this check. The tolerance of 1/120
        // of the colour circle is 3 degrees.
        if (c.colour.hslSaturation() > 0) {
            EXPECT_NEAR(painted.hslHueF(), c.colour.hslHueF(), 1.0 / 120) << "the hue moved";
        }
        // The least change that reads: a step back towards the colour falls under the aim.
        const QColor back = QColor::fromHslF(painted.hslHueF(), painted.hslSaturationF(),
                                             painted.lightnessF() + (painted.lightnessF() > c.colour.lightnessF() ? -0.02f : 0.02f));
        // The step is 0.02 of lightness back towards the original: down where the paint was
        // lightened, as for red on the dark base, up where it was darkened, as for blue on the mid
        // grey. If the step still met the aim, the colour would have been changed more than
        // needed.
        EXPECT_LT(ContrastRatio(back, c.background), kAimedContrast);
    }
    // What the issue measured on drawn (smoothed) pixels, and the pure colours themselves.
    EXPECT_NEAR(ContrastRatio(QColor(0x01, 0x01, 0xF6), QColor(0x24, 0x24, 0x24)), 1.73, 0.01);
    EXPECT_NEAR(ContrastRatio(ToQColor(clBlue), QColor(0x24, 0x24, 0x24)), 1.81, 0.01);
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: pure red has 0.2126,
    // so white over red is 1.05 / 0.2626, about 4.0.
    EXPECT_NEAR(ContrastRatio(ToQColor(clRed), Qt::white), 4.0, 0.01);
    // The largest ratio there is: 1.05 / 0.05.
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
}

// A view of `width` x `height` in a 16-pixel font drawn unsmoothed, so that a stroke's pixels are
// the pen's colour itself and pictures compare to the pixel.
void SetUpUnsmoothed(RichView& view, int width, int height) {
    QFont font = view.font();
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::NoAntialias);
    view.setFont(font);
    view.resize(width, height);
    // Laid out last, so that the lines are measured with both the new font and the new size.
    view.UpdateLayout();
}

// A view of chunks at width 2 with every chunk's first character blue, or the whole text red.
class ThemedView : public ::testing::Test {
protected:
    // Sets the palette and layout, fills in five rows and takes the picture that StrongestPixel
    // reads, so it must run before that method. Rows one, two and five each start with a two-byte
    // Big5 character; the other two are ASCII.
    void Show(const QPalette& palette, TColor colour) {
        view_.setPalette(palette);
        SetUpUnsmoothed(view_, 320, 160);
        view_.Document().SetText(std::string_view("\xa7\x41\r\n\xa6\x6e\r\nab\r\ncd\r\n\xac\xc9\r\n"));
        if (colour == clBlue) {
            // Each chunk is two bytes and a CR LF, so the starts lie 4 apart: 0, 4, 8, 12 and 16
            // in a text of 20 bytes.
            view_.Document().ColourEvery(4, view_.Document().Length() - 1, clBlue);
        } else {
            view_.Document().SetSelection(0, view_.Document().Length());
            view_.Document().SetSelColour(colour);
        }
        // Drops the selection that colouring the whole text needed, so that no highlight gets into
        // the picture.
        view_.Document().SetSelStart(0);
        picture_ = view_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Of the pixels of line `row`'s first character, the one that differs most from the background.
    QColor StrongestPixel(int row) {
        // Scans the cell of the row's first character in picture_. Rows are counted from the top
        // of the text area, so the view must not be scrolled, and the row must exist because the
        // line is dereferenced unchecked.
        const QRect text = view_.TextRect();
        const LineSpan line = *view_.Document().Line(row);
        const LineGeometry geometry = view_.Document().Geometry(line);
        const LineChar& c = geometry.chars.front();
        const QColor base = view_.palette().color(QPalette::Base);
        // Starting from the background means a cell with nothing drawn returns the background
        // itself, whose ratio of 1 fails the callers' checks.
        QColor strongest = base;
        for (int y = text.top() + row * view_.LineHeight(); y < text.top() + (row + 1) * view_.LineHeight(); ++y) {
            for (int x = text.left() + static_cast<int>(c.x); x < text.left() + static_cast<int>(c.x) + c.width; ++x) {
                const QColor pixel = picture_.pixelColor(x, y);
                if (ContrastRatio(pixel, base) > ContrastRatio(strongest, base)) strongest = pixel;
            }
        }
        return strongest;
    }
    static QPalette Dark() {
        QPalette p;
        p.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
        p.setColor(QPalette::Text, Qt::white);
        p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        return p;
    }
    static QPalette Light() {
        QPalette p;
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        return p;
    }
    RichView view_;
    QImage picture_;
};

// The colour is adjusted only on the way to the screen: the pixels must be readable on the dark
// base while the document still reports plain clBlue or clRed.
TEST_F(ThemedView, ChunkStartsAndAWholeTextReadOnADarkBaseAndTheDocumentKeepsItsColours) {
    for (const TColor colour : {clBlue, clRed}) {
        SCOPED_TRACE(colour == clBlue ? "chunk starts in blue" : "a whole text in red");
        Show(Dark(), colour);
        const QColor base(0x24, 0x24, 0x24);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            const QColor pixel = StrongestPixel(row);
            EXPECT_GE(ContrastRatio(pixel, base), kReadableContrast) << pixel.name().toStdString();
            // The hue may be off by 1/60 of the circle, 6 degrees, since the pixel was rounded to
            // whole RGB steps after its lightness changed.
            EXPECT_NEAR(pixel.hslHueF(), ToQColor(colour).hslHueF(), 1.0 / 60) << pixel.name().toStdString();
            EXPECT_EQ(view_.Document().ColourAt(view_.Document().Line(row)->start), colour);
        }
        // The text after a blue start stays in the palette's own text colour.
        if (colour == clBlue) {
            // Offset 1 is the second byte of the first row's Big5 character. It keeps the default
            // colour although the whole character is painted blue, so a two-byte character takes
            // the colour of its first byte.
            EXPECT_EQ(view_.Document().ColourAt(1), view_.Document().DefaultColour());
        }
    }
}

// Blue and red both read on white, so the painted pixels must equal the pure colours exactly; the
// unsmoothed font makes such equality possible.
TEST_F(ThemedView, TheLightPalettesPictureHasThePureColours) {
    for (const TColor colour : {clBlue, clRed}) {
        SCOPED_TRACE(colour == clBlue ? "chunk starts in blue" : "a whole text in red");
        Show(Light(), colour);
        for (int row = 0; row < 5; ++row) EXPECT_EQ(StrongestPixel(row), ToQColor(colour)) << row;
    }
}

// ---- input methods, with no daemon: their events sent to the view ----

// An input method's question, as Qt asks it of the focus widget.
QVariant Ask(QWidget& widget, Qt::InputMethodQuery query) {
    QInputMethodQueryEvent event(query);
    // The widget writes its answer into the event before sendEvent returns; a query it leaves
    // unanswered yields an invalid QVariant.
    QApplication::sendEvent(&widget, &event);
    return event.value(query);
}

// A view holding "ab cd" and "ef" with the caret between a and b, so a pre-edit has text on both
// sides of it in the first row.
class Composing : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpUnsmoothed(view_, 300, 120);
        view_.Document().SetText(std::string_view("ab cd\r\nef"));
        view_.Document().SetSelStart(1);
    }
    // What an input method sends while the user composes: the pre-edit, its cursor, its formats.
    void Preedit(const QString& text, int cursor, QList<QInputMethodEvent::Attribute> attributes = {}) {
        // The length of 1 marks the cursor as visible; in a Cursor attribute 0 would hide it.
        attributes.push_back({QInputMethodEvent::Cursor, cursor, 1, QVariant()});
        QInputMethodEvent event(text, attributes);
        QApplication::sendEvent(&view_, &event);
    }
    // The replaced range is counted from the caret, so -1 and 1 mean the character before it. The
    // event carries no pre-edit text, which also ends any composition.
    void Commit(const QString& text, int replaceFrom = 0, int replaceLength = 0) {
        QInputMethodEvent event;
        event.setCommitString(text, replaceFrom, replaceLength);
        QApplication::sendEvent(&view_, &event);
    }
    QImage Picture() { return view_.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRect CursorRect() { return Ask(view_, Qt::ImCursorRectangle).toRect(); }
    // The first row's pixels from x on, `width` wide.
    QImage Strip(const QImage& picture, int x, int width) {
        return picture.copy(x, view_.TextRect().top(), width, view_.LineHeight());
    }
    int Advance(const QString& text) { return view_.TextMeasure().Metrics().horizontalAdvance(text); }
    RichView view_;
};

TEST_F(Composing, ThePreeditIsDrawnAtTheCaretWithTheLineMovedRightAndNothingInTheDocument) {
    const QImage before = Picture();
    const QRect caret = CursorRect();
    const int left = view_.TextRect().left();
    // The checks below all measure from this spot: the caret stands just one "a" from the left
    // edge of the text.
    ASSERT_EQ(caret.left(), left + Advance("a"));

    Preedit(QString::fromUtf8("ㄋ"), 1);
    EXPECT_EQ(view_.PreeditText(), QString::fromUtf8("ㄋ"));
    EXPECT_EQ(view_.Document().Text(), "ab cd\r\nef");
    EXPECT_FALSE(view_.Document().CanUndo());
    const int w = Advance(QString::fromUtf8("ㄋ"));
    EXPECT_EQ(CursorRect(), caret.translated(w, 0)) << "the candidate window goes by the pre-edit's cursor";
    const QImage shown = Picture();
    EXPECT_NE(shown, before);
    // The line's characters after the caret moved right by the pre-edit's width, those before stayed.
    const int rest = view_.TextRect().width() - Advance("a") - w - 2;
    // The strip is shortened by the pre-edit's width so that the shifted copy ends 2 pixels inside
    // the text area; whatever was pushed beyond the edge is not compared.
    EXPECT_EQ(Strip(shown, caret.left() + w, rest), Strip(before, caret.left(), rest));
    EXPECT_EQ(Strip(shown, left, Advance("a")), Strip(before, left, Advance("a")));
    // Underlined where the input method gives no format: the row under the pre-edit has text pixels.
    const QImage cell = Strip(shown, caret.left(), w);
    // The underline's row within the line, counted from its top: the ascent leads to the baseline,
    // and the underline lies at least one pixel below that.
    const int under = view_.TextMeasure().Metrics().ascent() + std::max(1, view_.TextMeasure().Metrics().underlinePos());
    int inked = 0;
    for (int x = 0; x < w; ++x) inked += cell.pixelColor(x, under) == view_.palette().color(QPalette::Text);
    // Every column must be in the text colour, so the underline runs the pre-edit's full width
    // without a gap.
    EXPECT_EQ(inked, w);

    // Moved: the input method's cursor before the pre-edit.
    Preedit(QString::fromUtf8("ㄋ"), 0);
    EXPECT_EQ(CursorRect(), caret);
    EXPECT_EQ(view_.PreeditCursor(), 0);
    // Replaced, with a format of the input method's own.
    QTextCharFormat marked;
    marked.setBackground(Qt::green);
    // The format covers one character from index 1, so only the second may turn green; the two
    // pixels read below lie near the top left corner of each character's cell.
    Preedit(QString::fromUtf8("你好"), 2, {{QInputMethodEvent::TextFormat, 1, 1, marked}});
    EXPECT_EQ(view_.PreeditText(), QString::fromUtf8("你好"));
    EXPECT_EQ(CursorRect(), caret.translated(Advance(QString::fromUtf8("你好")), 0));
    const QImage replaced = Picture();
    EXPECT_EQ(replaced.pixelColor(caret.left() + Advance(QString::fromUtf8("你")) + 1, view_.TextRect().top() + 1), QColor(Qt::green));
    EXPECT_NE(replaced.pixelColor(caret.left() + 1, view_.TextRect().top() + 1), QColor(Qt::green));
    EXPECT_EQ(view_.Document().Text(), "ab cd\r\nef");
    EXPECT_FALSE(view_.Document().CanUndo());

    // Cancelled: the view is as it was.
    Preedit(QString(), 0);
    EXPECT_TRUE(view_.PreeditText().isEmpty());
    // The same to the pixel as before composing: neither the underline nor the shift may leave a
    // trace.
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(CursorRect(), caret);
}

TEST_F(Composing, ALongPreeditWrapsTheLineAndItsCursorGoesDownWithIt) {
    // Room for about five Chinese characters, so the eight of the pre-edit cannot fit in one row.
    view_.resize(view_.TextRect().width() > 0 ? 6 + 5 * Advance(QString::fromUtf8("你")) : 100, 120);
    view_.UpdateLayout();
    const Pos lines = view_.Document().LineCount();
    const QRect caret = CursorRect();
    Preedit(QString::fromUtf8("你好你好你好你好"), 8);
    const QRect cursor = CursorRect();
    EXPECT_GT(cursor.top(), caret.top()) << "the pre-edit went on below";
    // The extra rows exist only in the drawing; the document's own line count must not see them.
    EXPECT_EQ(view_.Document().LineCount(), lines);
    EXPECT_EQ(view_.Document().Text(), "ab cd\r\nef");
    Preedit(QString::fromUtf8("你好你好你好你好"), 0);
    // With its cursor before the pre-edit, the rectangle is back at the caret although the text
    // still wraps below.
    EXPECT_EQ(CursorRect(), caret);
}

TEST_F(Composing, ACommitIsTypedAsBig5AndUndoneAsOneStep) {
    struct Row {
        const char* what;
        QString commit;
        int replaceFrom, replaceLength;
        // The expected bytes. Literals are split before a following b because a hex escape would
        // take that letter in as one more digit.
        std::string text;
    } rows[] = {
        {"two Big5 characters", QString::fromUtf8("你好"), 0, 0, "a\xA7\x41\xA6\x6E" "b cd\r\nef"},
        {"a character outside Big5, as a paste", QString::fromUtf8("é😀"), 0, 0, "a??b cd\r\nef"},
        {"a line break", QStringLiteral("\n"), 0, 0, "a\r\nb cd\r\nef"},
        {"over the character before the caret", QString::fromUtf8("中"), -1, 1, "\xA4\xA4" "b cd\r\nef"},
        {"over the one after it, by an empty commit", QString(), 0, 1, "a cd\r\nef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Called by hand to start each row from the same text, caret and empty undo history.
        SetUp();
        Preedit(QString::fromUtf8("ㄋ"), 1);
        Commit(row.commit, row.replaceFrom, row.replaceLength);
        EXPECT_TRUE(view_.PreeditText().isEmpty());
        EXPECT_EQ(view_.Document().Text(), row.text);
        // One undo must bring back the replaced character as well as remove the commit, and leave
        // nothing more to undo.
        EXPECT_TRUE(view_.Document().Undo());
        EXPECT_EQ(view_.Document().Text(), "ab cd\r\nef");
        EXPECT_FALSE(view_.Document().CanUndo());
    }
    // A selection is replaced by the commit.
    SetUp();
    view_.Document().SetSelection(0, 2);
    Commit(QString::fromUtf8("好"));
    EXPECT_EQ(view_.Document().Text(), "\xA6\x6E cd\r\nef");
    // A read-only view takes nothing.
    SetUp();
    view_.SetReadOnly(true);
    Preedit(QString::fromUtf8("ㄋ"), 1);
    Commit(QString::fromUtf8("你"));
    EXPECT_TRUE(view_.PreeditText().isEmpty());
    EXPECT_EQ(view_.Document().Text(), "ab cd\r\nef");
    EXPECT_EQ(Ask(view_, Qt::ImEnabled), QVariant(false));
}

// What an input method asks, answered as Qt's own QPlainTextEdit answers over the same text.
TEST_F(Composing, QuestionsAreAnsweredAsQtsPlainTextEditAnswersThem) {
    struct Row {
        const char* what;
        std::string text;  // Big5
        // Byte offsets into the Big5 text, a CR LF counting as two.
        Pos anchor, caret;
    } rows[] = {
        {"the caret inside the first paragraph", "ab cd\r\nef", 1, 1},
        {"at the start of the second", "ab cd\r\nef", 7, 7},
        {"a selection backwards", "ab cd\r\nef", 4, 2},
        {"Chinese around the caret", "\xA7\x41\xA6\x6E\r\n\xA4\xA4\xA4\xE5x", 8, 10},
        {"a selection across a break, cut at the caret's paragraph", "ab\r\ncd", 1, 5},
        {"at the end of the text", "abc\r\n", 5, 5},
    };
    QPlainTextEdit edit;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        view_.Document().SetText(std::string_view(row.text));
        view_.Document().SetSelection(row.anchor, row.caret);
        edit.setPlainText(view_.TextOf(0, view_.Document().Length()));
        QTextCursor cursor(edit.document());
        // Qt counts UTF-16 units and a line break as one, so each byte offset becomes the length
        // of the converted text before it. In the Chinese row, bytes 8 and 10 become positions 4
        // and 5.
        cursor.setPosition(view_.TextOf(0, row.anchor).size());
        // Anchor first, then the caret with the anchor kept, so a backwards selection such as 4 to
        // 2 stays backwards in Qt's field too.
        cursor.setPosition(view_.TextOf(0, row.caret).size(), QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
        const bool crossesParagraphs = view_.TextOf(std::min(row.anchor, row.caret), std::max(row.anchor, row.caret)).contains('\n');
        for (const Qt::InputMethodQuery query : {Qt::ImSurroundingText, Qt::ImCursorPosition, Qt::ImAnchorPosition, Qt::ImCurrentSelection,
                                                 Qt::ImEnabled, Qt::ImReadOnly, Qt::ImHints, Qt::ImMaximumTextLength}) {
            if (crossesParagraphs && (query == Qt::ImAnchorPosition || query == Qt::ImCurrentSelection)) continue;  // Qt's reach past the paragraph
            EXPECT_EQ(Ask(view_, query), Ask(edit, query)) << query;
        }
        if (crossesParagraphs) {
            // The anchor lies in the paragraph before the caret's, so it is reported as the start
            // of the caret's own paragraph.
            EXPECT_EQ(Ask(view_, Qt::ImAnchorPosition).toInt(), 0);
        }
    }
    EXPECT_EQ(Ask(view_, Qt::ImFont).value<QFont>(), view_.font());
    EXPECT_EQ(Ask(view_, Qt::ImCursorRectangle).toRect().height(), view_.LineHeight());
}

// A paragraph of megabytes: what the input method is told stays around the caret.
TEST_F(Composing, TheSurroundingTextOfAHugeParagraphIsTheStretchAroundTheCaret) {
    const std::string text(4 << 20, 'a');
    view_.Document().SetText(std::string_view(text));
    view_.Document().SetSelStart(2 << 20);
    const QString around = Ask(view_, Qt::ImSurroundingText).toString();
    EXPECT_EQ(around, QString(1024, 'a'));
    // The position is relative to the 1024 characters handed out, 512 on each side of the caret,
    // not to the paragraph.
    EXPECT_EQ(Ask(view_, Qt::ImCursorPosition).toInt(), 512);
    Preedit(QString::fromUtf8("ㄋ"), 1);
    Commit(QString::fromUtf8("你"), -2, 2);
    // Two one-byte characters before the caret give way to one two-byte Big5 character, so the
    // length stays and the new bytes begin 2 before the old caret.
    EXPECT_EQ(view_.Document().Length(), (4 << 20));
    EXPECT_EQ(view_.Document().TextRange((2 << 20) - 2, 2), "\xA7\x41");
}
}  // namespace
}  // namespace bytefold

// Qt for the whole run, freed before the program ends, as the program frees it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Set before QApplication reads it; the final 0 leaves a platform already chosen in the
    // environment alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps references to the count and the array, so both are locals that outlive the
    // application object. Qt is given only a name, none of the test run's own arguments.
    int qtArgc = 1;
    char name[] = "view_alone_test";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    return RUN_ALL_TESTS();
}
