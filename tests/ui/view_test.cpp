// The rich text view: Big5 display, layout by the font, scrolling, editing by keys and mouse.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QStringEncoder>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "ClipboardReading.h"
#include "TestWindow.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"
#include "view/Big5.h"
#include "view/FontMeasure.h"
#include "view/ViewClipboard.h"
#include "view/XcbAtom.h"

namespace bytefold {
namespace {

using uitest::Form1Test;
using testutil::TempDir;

class View : public Form1Test {
public:
    RichView& view() { return Form1->RichEdit1->View(); }
    RichDocument& doc() { return Form1->RichEdit1->Document(); }
    void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        view().setFocus();
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(&view(), &press);
        CheckDocument();
    }
    // Key presses that carry the characters, one at a time.
    void InsertTyped(const QString& text) {
        for (const QChar c : text) Press(0, Qt::NoModifier, QString(c));
    }

protected:
    // The number of the first line in view, counted from the top of the text.
    Pos TopLineNumber() { return doc().LineFromPosition(view().TopLine().start); }
};

TEST(Big5, DecodesCharactersAndRefusesWhatHasNoCharacter) {
    Big5Codec codec;
    struct Case {
        std::string bytes;
        char32_t shown;
    };
    const Case cases[] = {
        {"A", U'A'},           {"\xa4\xa4", U'\u4e2d'},  {"\xa4\xe5", U'\u6587'}, {"\xa3\xe1", U'\u20ac'},
        {"\t", U'\u2409'},     {"\x7f", U'\u2421'},      {"\x80", 0},             {"\xff", 0},
        {"\xa4", 0},           {"\x81\x40", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec.Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size())), c.shown)
            << c.bytes;
    }
    EXPECT_EQ(codec.Encode(QString::fromUtf8("a\xe4\xb8\xad\xc3\xa9\xf0\x9f\x98\x80\n")), "a\xa4\xa4??\r\n");
    const std::string bytes = "x\xa4\xa4\r\n\x80";
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* write = text.data();
    EXPECT_EQ(codec.DecodeInto(bytes, false, write), bytes.size());
    text.truncate(static_cast<qsizetype>(write - text.constData()));
    EXPECT_EQ(text, QString::fromUtf8("x\xe4\xb8\xad\n") + QChar(static_cast<char16_t>(Big5Codec::kReplacementCharacter)));
}

// Pairs are decoded a row (one lead byte) at a time; each must come out as it does alone, an
// undecodable one included, or layout and painting would show another character.
TEST(Big5, EveryPairDecodesAsItDoesAlone) {
    Big5Codec codec;
    int differing = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
            if (!IsBig5Trail(pair[1])) continue;
            if (codec.Decode(pair, 2) != Big5Codec::DecodeAlone(pair, 2)) {
                if (++differing <= 5) ADD_FAILURE() << std::hex << lead << ' ' << trail;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// A paste is encoded by one encoder for the whole text, a block at a time; each character must
// come out as it does encoded alone, by a fresh encoder, "?" when that one fails.
TEST(Big5, EveryCharacterEncodesInATextAsItDoesAlone) {
    Big5Codec codec;
    // Not QString::fromUcs4, which takes U+FEFF for a byte order mark and drops it.
    const auto unit = [](char32_t c) {
        if (c < 0x10000) return QString(QChar(static_cast<char16_t>(c)));
        const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
        return QString(pair, 2);
    };
    const auto alone = [&unit](char32_t c) -> std::string {
        QStringEncoder encoder(Big5Codec::kCodePage, QStringConverter::Flag::Stateless);
        const QByteArray bytes = encoder.encode(unit(c));
        if (encoder.hasError() || bytes.isEmpty()) return "?";
        return bytes.toStdString();
    };
    // Every character of the basic plane but the line breaks and U+0000, and some beyond it, in
    // one text longer than the encoder's block, so that block ends fall inside surrogate pairs.
    QString text;
    std::string expected;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029) continue;
        text += unit(c);
        expected += alone(c);
        if (c % 4099 == 0) {
            const char32_t beyond = 0x20000 + c;  // a CJK extension character, then one outside the code page
            text += unit(beyond) + unit(0x1F600);
            expected += alone(beyond) + "?";
        }
    }
    // Then pairs of surrogates only, from an odd unit on: the encoder's first block (64 Ki units)
    // ends inside one.
    if (text.size() % 2 == 0) {
        text += u'x';
        expected += 'x';
    }
    for (char32_t c = 0x20000; c < 0x21000; ++c) {
        text += unit(c);
        expected += alone(c);
    }
    ASSERT_GT(text.size(), 1 << 16);
    const std::string encoded = codec.Encode(text);
    EXPECT_EQ(encoded.size(), expected.size());
    EXPECT_TRUE(encoded == expected);
}

TEST_F(View, LaysOutLinesByTheFontsWidthsSoEachPaintedLineFits) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "word \xa4\xa4\xa4\xe5 WWW iii ";
    doc().SetText(text);
    const int width = view().TextRect().width();
    EXPECT_EQ(doc().LayoutWidth(), width);
    const FontMeasure& m = view().TextMeasure();
    EXPECT_EQ(&doc().LayoutMeasure(), &m);
    EXPECT_GT(doc().LineCount(), 10);
    for (Pos i = 0; i < doc().LineCount(); ++i) {
        const LineSpan s = *doc().Line(i);
        int used = 0;
        for (Pos p = s.start; p < s.end;) {
            const int len = UnitLength([&](Pos q) { return doc().ByteAt(q); }, p, s.end);
            const unsigned char unit[2] = {doc().ByteAt(p), len == 2 ? doc().ByteAt(p + 1) : static_cast<unsigned char>(0)};
            used += m.CharWidth(unit, len);
            p += len;
        }
        // Trailing spaces may hang past the edge, as in any word wrap.
        EXPECT_LE(used - (doc().ByteAt(s.end - 1) == ' ' ? m.CharWidth(reinterpret_cast<const unsigned char*>(" "), 1) : 0), width) << i;
    }
    // A wider font lays the text out again.
    const Pos before = doc().LineCount();
    Form1->RichEdit1->Font().SetHeight(-30);
    EXPECT_GT(doc().LineCount(), before);
}

TEST_F(View, ShowsUndecodableBytesAndLeavesThemUnchanged) {
    const std::string bytes = "A\x80\xa4\xa4\xff";
    doc().SetText(bytes);
    doc().SetSelStart(0);
    doc().SetSelLength(static_cast<Pos>(bytes.size()));
    doc().SetSelColour(clRed);
    const QImage image = RenderView();
    EXPECT_TRUE(Holds(image, QColor(255, 0, 0)));  // painted, placeholders included
    EXPECT_EQ(doc().Text(), bytes);
    // The placeholder is as wide as drawn: one per byte.
    const unsigned char lone[] = {0x80};
    EXPECT_EQ(view().TextMeasure().CharWidth(lone, 1), view().TextMeasure().PlaceholderWidth());
}

TEST_F(View, ShowsTheSelectionOnlyWithTheFocus) {
    doc().SetText("WWWWWWWW");
    doc().SetSelection(0, 8);
    const QColor highlight = view().palette().color(QPalette::Highlight);
    Form1->Button1->Widget()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(Holds(RenderView(), highlight));
    view().setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(view().hasFocus());
    EXPECT_TRUE(Holds(RenderView(), highlight));
}

TEST_F(View, AfterARunTheCaretIsInView) {
    TempDir dir;
    Click(dir.Write("long.txt", std::string(600, 'x')));
    ASSERT_EQ(doc().Length(), 300 * 4 + 2);
    const Pos top = TopLineNumber();
    const Pos caretLine = doc().LineFromPosition(doc().Caret());
    EXPECT_GT(top, 0);
    EXPECT_GE(caretLine, top);
    EXPECT_LT(caretLine, top + view().VisibleLineCount());
}

TEST_F(View, ScrollsWithTheWheelAndThePageKeysButNotPastTheEnd) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\r\n";
    doc().SetText(text);
    EXPECT_EQ(TopLineNumber(), 0);
    const Pos page = view().VisibleLineCount();
    Press(Qt::Key_PageDown);  // the view and the caret go down a page
    EXPECT_EQ(TopLineNumber(), page);
    EXPECT_EQ(doc().LineFromPosition(doc().Caret()), page);
    QWheelEvent down(QPointF(10, 10), view().mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view(), &down);
    EXPECT_EQ(TopLineNumber(), page + 3);
    view().ScrollLines(1000);
    EXPECT_EQ(TopLineNumber(), 101 - view().VisibleLineCount());
    Press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(doc().Caret(), 0);
    QApplication::processEvents();
    EXPECT_EQ(TopLineNumber(), 0);
}

struct Edit {
    const char* what;
    std::string text;
    Pos caret;
    std::function<void(View&)> keys;
    std::string after;
    Pos caretAfter;
};

void PrintTo(const Edit& e, std::ostream* os) { *os << e.what; }

class Editing : public View, public ::testing::WithParamInterface<Edit> {};

const std::vector<Edit>& Edits() {
    static const std::vector<Edit> edits = {
        {"typing encodes Big5 with ? for the rest", "", 0, [](View& v) { v.InsertTyped(QString::fromUtf8("a\xe4\xb8\xad\xc3\xa9")); }, "a\xa4\xa4?", 4},
        {"backspace takes a double-byte character whole", "x\xa4\xa4y", 3, [](View& v) { v.Press(Qt::Key_Backspace); }, "xy", 1},
        {"backspace takes CR LF whole", "ab\r\ncd", 4, [](View& v) { v.Press(Qt::Key_Backspace); }, "abcd", 2},
        {"delete takes CR LF whole", "ab\r\ncd", 2, [](View& v) { v.Press(Qt::Key_Delete); }, "abcd", 2},
        {"delete takes a double-byte character whole", "\xa4\xa4z", 0, [](View& v) { v.Press(Qt::Key_Delete); }, "z", 0},
        {"enter inserts CR LF", "ab", 1, [](View& v) { v.Press(Qt::Key_Return); }, "a\r\nb", 3},
        {"left and right step over double-byte characters and CR LF", "\xa4\xa4\r\nz", 0,
         [](View& v) { v.Press(Qt::Key_Right); v.Press(Qt::Key_Right); v.Press(Qt::Key_Right); v.Press(Qt::Key_Left); v.InsertTyped("!"); },
         "\xa4\xa4\r\n!z", 5},
        {"shift and arrows select, typing replaces", "abcdef", 1,
         [](View& v) { v.Press(Qt::Key_Right, Qt::ShiftModifier); v.Press(Qt::Key_Right, Qt::ShiftModifier); v.InsertTyped("X"); }, "aXdef", 2},
        {"home and end go to the line's ends", "ab\r\ncd\r\nef", 5,
         [](View& v) { v.Press(Qt::Key_Home); v.InsertTyped("<"); v.Press(Qt::Key_End); v.InsertTyped(">"); }, "ab\r\n<cd>\r\nef", 8},
        {"up and down keep the column", "abc\r\nxyz", 6, [](View& v) { v.Press(Qt::Key_Up); v.InsertTyped("|"); }, "a|bc\r\nxyz", 2},
        {"ctrl+x cuts and ctrl+v pastes as Big5", "\xa4\xa4" "ab", 0,
         [](View& v) { v.Press(Qt::Key_A, Qt::ControlModifier); v.Press(Qt::Key_X, Qt::ControlModifier);
                       v.Press(Qt::Key_V, Qt::ControlModifier); v.Press(Qt::Key_V, Qt::ControlModifier); },
         "\xa4\xa4" "ab\xa4\xa4" "ab", 8},
        {"ctrl+z takes back a run of typing at once", "ab", 1,
         [](View& v) { v.InsertTyped("xyz"); v.Press(Qt::Key_Z, Qt::ControlModifier); }, "ab", 1},
        {"ctrl+y and ctrl+shift+z redo step by step", "ab", 2,
         [](View& v) { v.InsertTyped("x"); v.Press(Qt::Key_Left); v.Press(Qt::Key_Backspace); v.Press(Qt::Key_Z, Qt::ControlModifier);
                       v.Press(Qt::Key_Z, Qt::ControlModifier); v.Press(Qt::Key_Y, Qt::ControlModifier);
                       v.Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); },
         "ax", 1},
        {"undo gives back what backspace and delete took, in turn", "abcdef", 3,
         [](View& v) { v.Press(Qt::Key_Backspace); v.Press(Qt::Key_Backspace); v.Press(Qt::Key_Delete);
                       v.Press(Qt::Key_Z, Qt::ControlModifier); },
         "adef", 2},
        {"undo takes back a paste and a cut", "\xa4\xa4" "ab", 0,
         [](View& v) { v.Press(Qt::Key_A, Qt::ControlModifier); v.Press(Qt::Key_X, Qt::ControlModifier);
                       v.Press(Qt::Key_V, Qt::ControlModifier); v.Press(Qt::Key_V, Qt::ControlModifier);
                       for (int i = 0; i < 3; ++i) v.Press(Qt::Key_Z, Qt::ControlModifier); },
         "\xa4\xa4" "ab", 4},
    };
    return edits;
}

TEST_P(Editing, ByKeys) {
    const Edit& e = GetParam();
    doc().SetText(e.text);
    doc().SetSelection(e.caret, e.caret);
    e.keys(*this);
    EXPECT_EQ(doc().Text(), e.after);
    EXPECT_EQ(doc().Caret(), e.caretAfter);
}

INSTANTIATE_TEST_SUITE_P(Each, Editing, ::testing::ValuesIn(Edits()), testutil::NamedByWhat());

// A TAB reaches the next stop, every 48 pixels from the text's left edge at 96 pixels per inch,
// for painting, wrapping and the caret alike; other control bytes still show a symbol.
TEST_F(View, ATabReachesTheNextTabStop) {
    ASSERT_EQ(view().logicalDpiX(), 96);
    const int left = view().TextRect().left(), top = view().TextRect().top(), h = view().LineHeight();
    doc().SetText("a\tb\r\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n\x01");
    const Pos tabs = 5;  // the second paragraph's first byte
    // Clicks just either side of the stop after "a": before the TAB, then before the b.
    const int row = top + h / 2;
    EXPECT_EQ(view().PositionAt(QPoint(left + 20, row)), 1);
    EXPECT_EQ(view().PositionAt(QPoint(left + 47, row)), 2);
    // The line of TABs holds as many stops as fit the text's width, no more.
    const Pos perLine = view().TextRect().width() / 48;
    ASSERT_GT(perLine, 0);
    EXPECT_EQ(doc().LineAt(tabs).end - tabs, perLine);
    // Nothing is drawn for a TAB; the symbol for byte 01 is.
    view().setFocus();
    doc().SetSelection(0, 0);
    const QImage image = RenderView();
    const QColor paper = view().palette().color(QPalette::Base);
    const auto inked = [&](int y0, int x0, int x1) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x1; ++x)
                if (image.pixelColor(x, y) != paper) return true;
        return false;
    };
    const int lastRow = top + static_cast<int>(doc().LineFromPosition(doc().Length() - 1)) * h;
    EXPECT_FALSE(inked(top + h, left + 2, left + 48 * static_cast<int>(perLine) - 2));
    EXPECT_TRUE(inked(lastRow, left, left + 20));
}

TEST_F(View, CopyPutsUnicodeTextOnTheClipboard) {
    doc().SetText("x\xa4\xa4\r\ny");
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("x\xe4\xb8\xad\ny"));
    EXPECT_EQ(doc().Text(), "x\xa4\xa4\r\ny");
}

// What another program reads: the same text as UTF-16 in this program and as UTF-8 over the
// clipboard, converted a block of 1 MiB at a time; a Big5 pair and a CR LF cut by a block's end
// stay whole.
TEST_F(View, CopyGivesOtherProgramsTheTextInEveryFormAcrossBlocks) {
    const std::size_t block = std::size_t{1} << 20;
    std::string bytes = "x\xa4\xa4\x80\x01\r\ny\rz\n";
    const auto replaced = static_cast<char16_t>(Big5Codec::kReplacementCharacter);  // for a byte that does not decode
    std::u16string text = std::u16string(u"x\u4e2d") + replaced + u"\u0001\ny\nz\n";
    text.append(block - 1 - bytes.size(), u'a');
    bytes.append(block - 1 - bytes.size(), 'a');
    bytes += "\xa4\xa4";  // across the first block's end
    text += u'\u4e2d';
    text.append(2 * block - 1 - bytes.size(), u'b');
    bytes.append(2 * block - 1 - bytes.size(), 'b');
    bytes += "\r\n\xa4";  // a CR LF across the second block's end, then a lead byte with nothing after it
    text += u'\n';
    text += replaced;
    doc().SetText(bytes);
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QString expected = QString::fromStdU16String(text);
    EXPECT_TRUE(data->text() == expected) << "as UTF-16";
    EXPECT_TRUE(data->data(QStringLiteral("text/plain")) == expected.toUtf8()) << "as UTF-8";
    EXPECT_TRUE(data->data(QStringLiteral("text/plain;charset=utf-8")) == expected.toUtf8());
    EXPECT_TRUE(data->data(QLatin1String(kBytesMimeType)).toStdString() == bytes) << "the bytes themselves";
}

// A copy holds the bytes as they were when copied, converted only when asked for: edits and a new
// run later change the view, not the copy, and a paste of it brings back every byte exactly, the
// ones that do not decode included.
TEST_F(View, ACopyKeepsItsBytesThroughEditsAndANewRunAndPastesThemExactly) {
    TempDir dir;
    std::string file;
    for (int b = 1; b < 256; ++b) file += static_cast<char>(b);
    file += "\xa4\xa4\r\rx\n\xa4";
    Form1->Edit1->SetText("7");
    Click(dir.Write("first.bin", file));
    const std::string shown = ViewText();
    ASSERT_GT(shown.size(), file.size());
    const QString asText = view().TextOf(0, static_cast<Pos>(shown.size()));
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_C, Qt::ControlModifier);
    InsertTyped("zz");  // types over the whole selection
    EXPECT_EQ(doc().Text(), "zz");
    // Another run, its buffers in place of the first file's (the procedure itself: the dialog
    // helper would answer through the clipboard).
    FixedPicker picker{dir.Write("second.txt", "another file")};
    RunReflow(*Form1->RichEdit1, picker, FixedEdit{"7"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), asText);
    Press(Qt::Key_End, Qt::ControlModifier);
    Press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(doc().Text(), "another\r\n file\r\n" + shown);
    // A copy from another bytefold window is taken as bytes too.
    auto* theirs = new QMimeData;
    theirs->setData(QLatin1String(kBytesMimeType), QByteArray("\x80\xa4\r", 3));
    theirs->setText(QStringLiteral("not this"));
    QGuiApplication::clipboard()->setMimeData(theirs);
    doc().SetText("");
    Press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(doc().Text(), "\x80\xa4\r");
}

// Another program's text becomes Big5, "?" for a character outside it, every line break CR LF.
TEST_F(View, APasteOfAnotherProgramsTextIsEncoded) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Big5 and ASCII", u"a\u4e2d\u6587b", "a\xa4\xa4\xa4\xe5" "b"},
        {"outside the code page", u"\u00e9\U0001F600x\u0101", "??x?"},
        {"line breaks", u"a\r\nb\nc\rd\u2028e\u2029\r\n", "a\r\nb\r\nc\r\nd\r\ne\r\n\r\n"},
        {"a CR then a separator then an LF", u"\r\u2028\n", "\r\n\r\n\r\n"},
        {"a zero stays a zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(c.text));
        doc().SetText("");
        Press(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(doc().Text(), c.bytes);
    }
}

TEST_F(View, ClickPlacesTheCaretAndDragSelects) {
    doc().SetText("abc\r\ndefgh\r\nij");
    const int y1 = view().TextRect().top() + view().LineHeight() + view().LineHeight() / 2;
    const QPoint start(view().TextRect().left(), y1);
    QMouseEvent press(QEvent::MouseButtonPress, start, view().mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &press);
    EXPECT_EQ(doc().Caret(), 5);
    EXPECT_TRUE(view().hasFocus());
    const QPoint end(view().TextRect().right(), y1);
    QMouseEvent move(QEvent::MouseMove, end, view().mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &move);
    EXPECT_EQ(doc().SelStart(), 5);
    EXPECT_EQ(doc().SelLength(), 5);
}

// Mouse events as the window system delivers them, at points of the view.
void Mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
           std::source_location where = std::source_location::current()) {
    QMouseEvent e(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
    Form1Test::CheckDocument(where);
}

// Sets the application's double-click interval while it lives; a third press counts as one of a
// triple click only within it, measured by the clock, so a test must not leave the interval to
// the platform's default and the machine's load.
class DoubleClickInterval {
public:
    explicit DoubleClickInterval(int ms) : saved_(QApplication::doubleClickInterval()) { QApplication::setDoubleClickInterval(ms); }
    ~DoubleClickInterval() { QApplication::setDoubleClickInterval(saved_); }
    DoubleClickInterval(const DoubleClickInterval&) = delete;
    DoubleClickInterval& operator=(const DoubleClickInterval&) = delete;

private:
    int saved_;
};

TEST_F(View, DoubleClickSelectsAWordAndATripleClickTheLine) {
    // An hour: however slowly the events below come, the third press is within it.
    const DoubleClickInterval interval(3600 * 1000);
    doc().SetText("one two\xa4\xa4\xa4\xa4, three\r\nnext");
    const int row = view().TextRect().top() + view().LineHeight() / 2;
    const auto xOf = [&](Pos p) {
        const QPoint probe(view().TextRect().left(), row);
        for (int x = probe.x(); x < view().TextRect().right(); ++x)
            if (view().PositionAt(QPoint(x, row)) > p) return x;
        return view().TextRect().right();
    };
    struct Case {
        Pos at;
        Pos from, length;
    };
    // In "one", in "two", in the two Chinese characters, on the comma.
    for (const Case c : {Case{1, 0, 3}, Case{5, 4, 3}, Case{8, 7, 4}, Case{11, 11, 1}}) {
        SCOPED_TRACE(c.at);
        const QPoint at(xOf(c.at), row);
        Mouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        Mouse(view(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(doc().SelStart(), c.from);
        EXPECT_EQ(doc().SelLength(), c.length);
    }
    // A third press there selects the displayed line and its break.
    const QPoint at(xOf(1), row);
    Mouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Mouse(view(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Mouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(doc().SelStart(), doc().LineAt(0).start);
    EXPECT_EQ(doc().SelLength(), doc().LineAt(0).next);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// A third press that comes after the double-click interval is a click of its own: it places the
// caret. (An interval of 0 has always passed, whatever the clock says.)
TEST_F(View, AThirdPressAfterTheDoubleClickIntervalIsAPlainClick) {
    const DoubleClickInterval interval(0);
    doc().SetText("one two\r\nnext");
    const int row = view().TextRect().top() + view().LineHeight() / 2;
    const QPoint at(view().TextRect().left() + 1, row);
    Mouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Mouse(view(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(doc().SelLength(), 3) << "the double click selects the word";
    Mouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(doc().SelLength(), 0);
    EXPECT_EQ(doc().Caret(), 0);
}

// Held below the text, a drag goes on scrolling and selecting with no more moves of the mouse.
TEST_F(View, ADragHeldPastTheBottomKeepsScrolling) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\r\n";
    doc().SetText(text);
    const QPoint start(view().TextRect().left(), view().TextRect().top() + 2);
    const QPoint below(view().TextRect().left() + 5, view().TextRect().bottom() + 20);
    Mouse(view(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    const Pos afterMove = TopLineNumber();
    ASSERT_TRUE(ProcessEventsUntil([&] { return TopLineNumber() >= afterMove + 3; }))
        << "the held drag scrolled from line " << afterMove << " only to " << TopLineNumber();
    EXPECT_EQ(doc().SelStart(), 0);
    EXPECT_GT(doc().SelLength(), (afterMove + 3) * 6);
    Mouse(view(), QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    const Pos stopped = TopLineNumber();
    // The view scrolls on a timer of 50 ms. While a timer of ours of 50 ms goes off six times,
    // that one, had the release left it running, would have had several turns, however late the
    // loaded machine lets either run: every pass of the event loop fires all the timers then due.
    int turns = 0;
    QTimer ours;
    QObject::connect(&ours, &QTimer::timeout, [&turns] { ++turns; });
    ours.start(50);
    ASSERT_TRUE(ProcessEventsUntil([&] { return turns >= 6; })) << "a timer of 50 ms did not go off six times";
    EXPECT_EQ(TopLineNumber(), stopped);
}

// The X11 primary selection: needs a platform that has one (run on Xvfb; skipped offscreen).
TEST_F(View, X11SelectingSetsPrimaryAndAMiddleClickPastesIt) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "no primary selection on this platform";
    doc().SetText("x\xa4\xa4y\r\nzz");
    const int row = view().TextRect().top() + view().LineHeight() / 2;
    const QPoint start(view().TextRect().left(), row);
    const QPoint end(view().TextRect().right(), row);
    Mouse(view(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    Mouse(view(), QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(clipboard->ownsSelection());
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QString::fromUtf8("x\xe4\xb8\xady"));
    // The clipboard is another thing: Ctrl+C alone sets it.
    clipboard->setText(QStringLiteral("clip"));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("clip"));
    // A middle click at the start of the second line pastes the primary selection there.
    const QPoint second(view().TextRect().left(), row + view().LineHeight());
    Mouse(view(), QEvent::MouseButtonPress, second, Qt::MiddleButton, Qt::MiddleButton);
    Mouse(view(), QEvent::MouseButtonRelease, second, Qt::MiddleButton, Qt::NoButton);
    EXPECT_EQ(doc().Text(), "x\xa4\xa4y\r\nx\xa4\xa4yzz");
    // Another program taking the selection is seen as such.
    clipboard->setText(QStringLiteral("theirs"), QClipboard::Selection);
    Mouse(view(), QEvent::MouseButtonPress, second, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_EQ(doc().Text(), "x\xa4\xa4y\r\ntheirsx\xa4\xa4yzz");
}

// Another X11 program reading a copy: a big one is handed over a block of 256 KiB at a time, each
// converted as the reader asks, and must read exactly as a small one does: a pair, a CR LF and a
// lead byte cut by a block's end stay whole, and the copy is the moment's, whatever the view does next.
class X11Reader : public View {
protected:
    void SetUp() override {
        View::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X11 (runs on Xvfb)";
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xclip_.isEmpty()) GTEST_SKIP() << "needs xclip";
    }
    // What xclip reads from the clipboard or the primary selection, while this program serves it.
    QByteArray Read(const char* selection) {
        return uitest::ReaderOutput(xclip_, {QStringLiteral("-o"), QStringLiteral("-selection"), QString::fromLatin1(selection)});
    }
    QString xclip_;
};

TEST_F(X11Reader, ReadsABigCopyBlockByBlockExactlyAsASmallOne) {
    for (const uitest::Copied& c : uitest::Copies()) {
        SCOPED_TRACE(c.what);
        doc().SetText(c.bytes);
        Press(Qt::Key_A, Qt::ControlModifier);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsSelection());
        EXPECT_TRUE(Read("primary").toStdString() == c.text) << "the primary selection";
        Press(Qt::Key_C, Qt::ControlModifier);
        InsertTyped("zz");  // types over the whole selection: the copy stays as it was
        ASSERT_EQ(doc().Text(), "zz");
        EXPECT_TRUE(Read("clipboard").toStdString() == c.text) << "the clipboard";
        EXPECT_TRUE(Read("clipboard").toStdString() == c.text) << "read again";
    }
}

// Another client on the display asks for a big copy in ways meant to hurt: naming the program's
// own window as where the text goes (a transfer selects property changes there, which would
// replace the events the program asked for: keys, focus, exposure), or asking a thousand times at
// once. Each request gets an answer; the window keeps its events; a bounded number are served.
class HostilePeer : public View {
protected:
    void SetUp() override {
        View::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X11 (runs on Xvfb)";
        own_ = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        peer_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(peer_), 0);
        clipboard_ = Atom("CLIPBOARD");
        utf8_ = Atom("UTF8_STRING");
        doc().SetText(std::string(std::size_t{2} << 20, 'a'));  // past the size served block by block
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    }
    void TearDown() override {
        if (peer_) xcb_disconnect(peer_);
        View::TearDown();
    }
    xcb_atom_t Atom(const char* name) { return InternAtom(peer_, name); }
    xcb_window_t PeerWindow() {
        const xcb_window_t w = xcb_generate_id(peer_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(peer_)).data;
        xcb_create_window(peer_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        return w;
    }
    // The answers (SelectionNotify's property, None for a refusal) to `count` requests the peer
    // made, in order, while this program's events run.
    std::vector<xcb_atom_t> Answers(std::size_t count) {
        std::vector<xcb_atom_t> answers;
        xcb_flush(peer_);
        const bool all = Form1Test::ProcessEventsUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(peer_)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    answers.push_back(reinterpret_cast<xcb_selection_notify_event_t*>(event)->property);
                }
                std::free(event);
            }
            return answers.size() >= count;
        });
        EXPECT_TRUE(all) << answers.size() << " of " << count << " requests answered";
        return answers;
    }
    std::uint32_t OwnMaskOn(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(own_, xcb_get_window_attributes(own_, window), nullptr);
        const std::uint32_t mask = a ? a->your_event_mask : 0;
        std::free(a);
        return mask;
    }
    xcb_connection_t* own_ = nullptr;
    xcb_connection_t* peer_ = nullptr;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
};

TEST_F(HostilePeer, ARequestNamingTheProgramsOwnWindowIsRefusedAndTheWindowKeepsItsEvents) {
    const xcb_window_t form = static_cast<xcb_window_t>(Form1->Widget()->winId());
    const std::uint32_t before = OwnMaskOn(form);
    ASSERT_NE(before & XCB_EVENT_MASK_KEY_PRESS, 0u);
    const xcb_atom_t property = Atom("BYTEFOLD_PEER");
    // Answered to the requestor, the program's window: the peer asks once more for itself, and
    // that answer comes after the first request was dealt with.
    xcb_convert_selection(peer_, form, clipboard_, utf8_, property, XCB_CURRENT_TIME);
    const xcb_window_t mine = PeerWindow();
    xcb_convert_selection(peer_, mine, clipboard_, utf8_, property, XCB_CURRENT_TIME);
    const std::vector<xcb_atom_t> answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], property) << "the peer's own request was refused";
    EXPECT_EQ(OwnMaskOn(form), before) << "the window lost events it asked for";
    // And it still takes keys.
    doc().SetText("");
    InsertTyped(QStringLiteral("ok"));
    EXPECT_EQ(doc().Text(), "ok");
}

TEST_F(HostilePeer, AThousandReadersAtOnceAreAnsweredAndABoundedNumberServed) {
    const xcb_window_t mine = PeerWindow();
    constexpr std::size_t kAsked = 1000;
    for (std::size_t i = 0; i < kAsked; ++i) {
        xcb_convert_selection(peer_, mine, clipboard_, utf8_, Atom(("BYTEFOLD_PEER_" + std::to_string(i)).c_str()), XCB_CURRENT_TIME);
    }
    const std::vector<xcb_atom_t> answers = Answers(kAsked);
    const auto served = static_cast<std::size_t>(std::count_if(answers.begin(), answers.end(), [](xcb_atom_t a) { return a != XCB_ATOM_NONE; }));
    EXPECT_GE(served, 1u);
    EXPECT_LE(served, 16u);
}

}  // namespace
}  // namespace bytefold
