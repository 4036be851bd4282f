// The view's accessible interface, in process: characters against bytes, displayed lines and
// where each character is on the screen, the window over a big text, editing through it, and the
// events a reader is told, heard through the view's own listener (Qt's offscreen platform sends
// none): atspi_test.py hears them from the real program through AT-SPI.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QKeyEvent>
#include <algorithm>
#include <functional>
#include <random>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "reference/ReferenceModel.h"
#include "forms/Colours.h"
#include "view/Big5.h"
#include "view/ViewAccessible.h"

namespace bytefold {
namespace {

using uitest::Form1Test;

class Accessible : public Form1Test {
protected:
    RichView& view() { return Form1->RichEdit1->View(); }
    RichDocument& doc() { return Form1->RichEdit1->Document(); }
    QAccessibleInterface* iface() { return QAccessible::queryAccessibleInterface(&view()); }
    QAccessibleTextInterface* text() { return iface()->textInterface(); }
    QAccessibleEditableTextInterface* editable() { return iface()->editableTextInterface(); }
    QString All() { return text()->text(0, text()->characterCount()); }
    // The window's characters as the view shows them, a placeholder for each undecodable byte
    // (a reader is told each in words).
    QString AsDrawn() {
        const ViewAccessibility& a = view().Accessibility();
        text()->characterCount();  // brought up to date
        std::u32string chars;
        for (int o = 0; o < a.CharacterCount(); ++o) chars += a.CharAt(o);
        return QString::fromStdU32String(chars);
    }
    // A key pressed in the view, as the keyboard sends it.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& typed = {}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, typed);
        QApplication::sendEvent(&view(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, typed);
        QApplication::sendEvent(&view(), &release);
    }
};

// A screen reader that keeps its own copy of the view's text from the events alone: each text
// event must take out exactly the characters the copy holds where it says, and is then applied
// to it. What the events carried is counted, as it all crosses the bus.
class Reader {
public:
    explicit Reader(QString seen) : text(std::move(seen)) {
        current_ = this;
        ViewAccessibility::SetListener(&Heard);
    }
    ~Reader() {
        ViewAccessibility::SetListener(nullptr);
        current_ = nullptr;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Forgets what it heard, holding `seen` as the text.
    void Seen(QString seen) {
        text = std::move(seen);
        carried = largest = textEvents = caretEvents = selectionEvents = 0;
    }

    QString text;
    int caret = -1;       // the offset the last caret event told
    long long carried = 0;  // characters the text events carried, taken out and put in
    qsizetype largest = 0;  // the most characters one event took out or put in
    int textEvents = 0, caretEvents = 0, selectionEvents = 0;
    std::vector<std::string> faults;  // text events that did not fit the copy

private:
    static void Heard(QAccessibleEvent* event) {
        Reader& r = *current_;
        if (event->type() == QAccessible::TextUpdated) {
            const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            ++r.textEvents;
            r.carried += e->textRemoved().size() + e->textInserted().size();
            r.largest = std::max({r.largest, e->textRemoved().size(), e->textInserted().size()});
            if (r.text.mid(e->changePosition(), e->textRemoved().size()) != e->textRemoved()) {
                r.faults.push_back(testutil::Str("at ", e->changePosition(), " the event takes out ", e->textRemoved().size(),
                                                 " characters that the copy does not hold there"));
            }
            r.text.replace(e->changePosition(), e->textRemoved().size(), e->textInserted());
        } else if (event->type() == QAccessible::TextSelectionChanged) {
            ++r.selectionEvents;
        } else if (event->type() == QAccessible::TextCaretMoved) {
            ++r.caretEvents;
            r.caret = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        }
    }
    static inline Reader* current_ = nullptr;
};

TEST_F(Accessible, IsAnEditableMultiLineTextThatFollowsReadOnly) {
    ASSERT_NE(iface(), nullptr);
    EXPECT_EQ(iface()->role(), QAccessible::EditableText);
    ASSERT_NE(text(), nullptr);
    ASSERT_NE(editable(), nullptr);
    EXPECT_TRUE(iface()->state().multiLine);
    EXPECT_TRUE(iface()->state().editable);
    EXPECT_FALSE(iface()->state().readOnly);
    Form1->RichEdit1->SetReadOnly(true);
    EXPECT_FALSE(iface()->state().editable);
    EXPECT_TRUE(iface()->state().readOnly);
    // The other controls stay as Qt makes them.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Form1->Button1->Widget());
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Button1"));
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(Form1->Edit1->Widget());
    EXPECT_EQ(edit->role(), QAccessible::EditableText);
    EXPECT_EQ(edit->textInterface()->text(0, edit->textInterface()->characterCount()), QStringLiteral("2"));
}

// A screen reader counts characters: a Big5 pair that decodes is one, CR LF is two, a control byte
// is the symbol the view draws for it; a byte that does not decode (a pair that does not is two,
// as drawn) is told in words, " undecodable byte A1 ", which a reader counts as they are.
TEST_F(Accessible, CountsCharactersAsTheViewShowsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "ab c", QStringLiteral("ab c")},
        {"pairs", "\xa4\xa4x\xa4\xe5", QString::fromUtf8("\xe4\xb8\xadx\xe6\x96\x87")},
        {"undecodable pair", "a\x81\x40z", QStringLiteral("a undecodable byte 81  undecodable byte 40 z")},
        {"lone lead at the end", "x\xa4", QStringLiteral("x undecodable byte A4 ")},
        {"lead before a break", "\xa4\r\n\xa4\xa4", QString::fromUtf8(" undecodable byte A4 \r\n\xe4\xb8\xad")},
        {"breaks and controls", "a\tb\x1b\nc\rd", QString::fromUtf8("a\tb\xe2\x90\x9b\nc\rd")},
        {"trail-like bytes after a pair", "\xa4\xa4\xa4", QString::fromUtf8("\xe4\xb8\xad undecodable byte A4 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc().SetText(c.bytes);
        ASSERT_EQ(text()->characterCount(), c.shown.toUcs4().size());
        EXPECT_EQ(All(), c.shown);
        // Every character's offset leads to its first byte and back, and the caret set at a
        // byte position reads as the reader's offset of the character there; each of a byte's
        // words is that byte's, and a character read there reads them all.
        const ViewAccessibility& a = view().Accessibility();
        for (int o = 0; o <= a.CharacterCount(); ++o) {
            const Pos p = a.PositionOf(o);
            EXPECT_EQ(a.OffsetOf(p), o) << o;
            doc().SetSelStart(p);
            EXPECT_EQ(text()->cursorPosition(), a.ReaderOffset(o)) << o;
        }
        for (int r = 0; r < text()->characterCount(); ++r) {
            const int o = a.OffsetOfReader(r);
            EXPECT_LE(a.ReaderOffset(o), r) << r;
            EXPECT_GT(a.ReaderOffset(o + 1), r) << r;
            int start = -1, end = -1;
            EXPECT_EQ(text()->textAtOffset(r, QAccessible::CharBoundary, &start, &end), text()->text(a.ReaderOffset(o), a.ReaderOffset(o + 1))) << r;
            EXPECT_EQ(start, a.ReaderOffset(o));
        }
    }
}

// A byte that does not decode is told as its words, which a reader reads, selects and places as
// that one byte: an offset inside them stands for it.
TEST_F(Accessible, TellsAByteThatDoesNotDecodeAsItsWords) {
    doc().SetText("a\xa1 b");
    const QString words = QStringLiteral(" undecodable byte A1 ");
    ASSERT_EQ(words.size(), ViewAccessibility::kUndecodableLength);
    EXPECT_EQ(All(), "a" + words + " b");
    int start = -1, end = -1;
    EXPECT_EQ(text()->textAtOffset(5, QAccessible::CharBoundary, &start, &end), words);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 22));
    EXPECT_EQ(text()->textAtOffset(0, QAccessible::LineBoundary, &start, &end), "a" + words + " b");
    EXPECT_EQ(text()->text(3, 14), QStringLiteral("ndecodable "));
    // Selected from inside the words to inside them: the byte.
    text()->setSelection(0, 3, 14);
    EXPECT_EQ(doc().SelStart(), 1);
    EXPECT_EQ(doc().SelLength(), 1);
    text()->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 22));
    EXPECT_EQ(text()->cursorPosition(), 22);
    // Every character of the words is where the byte is drawn.
    for (int o = 2; o < 22; ++o) EXPECT_EQ(text()->characterRect(o), text()->characterRect(1)) << o;
    EXPECT_NE(text()->characterRect(22), text()->characterRect(1));
    // Typed over, it goes as its words.
    Reader reader(All());
    view().setFocus();
    Press(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    text()->characterCount();
    ASSERT_TRUE(reader.faults.empty()) << reader.faults.front();
    EXPECT_EQ(All(), QStringLiteral("ax b"));
    EXPECT_EQ(reader.text, All());
}

// What each unit of the bytes these tests' texts are made of reads as, written out from code page
// 950: a character, a line break or TAB as itself, a control byte's picture, or the placeholder
// for each byte of a unit with no character (a lone lead byte, a pair of the user-defined area).
const std::u32string& KnownShown(const unsigned char* unit, int length) {
    static const std::u32string P(1, Big5Codec::kPlaceholder), PP = P + P;
    static const std::pair<std::string, std::u32string> written[] = {
        {"a", U"a"}, {"x", U"x"}, {" ", U" "}, {".", U"."}, {"@", U"@"},
        {"\r", U"\r"}, {"\n", U"\n"}, {"\t", U"\t"}, {"\x7f", U"\u2421"},
        {"\xa4", P}, {"\xe5", P}, {"\x81", P}, {"\xa1", P}, {"\xfe", P},
        {"\xa4\xa4", U"\u4E2D"}, {"\xa4\xe5", U"\u6587"}, {"\xa4\x40", U"\u4E00"}, {"\xa4\xa1", U"\u4E11"}, {"\xa4\xfe", U"\u4E19"},
        {"\xe5\xa4", U"\u61AD"}, {"\xe5\xe5", U"\u69EB"}, {"\xe5\x40", U"\u565A"}, {"\xe5\xa1", U"\u619B"}, {"\xe5\xfe", U"\u6F92"},
        {"\xa1\xa4", U"\uFE5E"}, {"\xa1\xe5", U"\u222A"}, {"\xa1\x40", U"\u3000"}, {"\xa1\xa1", U"\uFE5B"}, {"\xa1\xfe", U"\uFF0F"},
        // "a" and "x" are trail bytes too
        {"\xa4" "a", U"\u5140"}, {"\xa4" "x", U"\u5DF3"}, {"\xe5" "a", U"\u5C67"}, {"\xe5" "x", U"\u618B"},
        {"\xa1" "a", U"\uFF5B"}, {"\xa1" "x", U"\uFE42"},
        {"\x81" "a", PP}, {"\x81" "x", PP}, {"\xfe" "a", PP}, {"\xfe" "x", PP},
        {"\x81\xa4", PP}, {"\x81\xe5", PP}, {"\x81\x40", PP}, {"\x81\xa1", PP},
        {"\x81\xfe", PP},
        {"\xfe\xa4", PP}, {"\xfe\xe5", PP}, {"\xfe\x40", PP}, {"\xfe\xa1", PP},
        {"\xfe\xfe", PP},
    };
    // Looked up by the unit's bytes, at the pace of a whole window's characters.
    static const std::vector<std::u32string> table = [] {
        std::vector<std::u32string> t(0x10000 + 0x100);
        for (const auto& [bytes, shown] : written) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
            t[bytes.size() == 1 ? 0x10000 + b[0] : std::size_t{b[0]} << 8 | b[1]] = shown;
        }
        return t;
    }();
    static const std::u32string unknown;
    const std::u32string& shown = table[length == 1 ? 0x10000 + unit[0] : std::size_t{unit[0]} << 8 | unit[1]];
    if (shown.empty()) {
        ADD_FAILURE() << "no character written out for " << testutil::Visible(std::string(reinterpret_cast<const char*>(unit), static_cast<std::size_t>(length)));
        return unknown;
    }
    return shown;
}

// Where each character a reader counts in [from, to) starts, and what it reads: the units of the
// displayed lines that start there, by the one geometry, then each byte of a line's break, read as
// written out above; each placeholder of a pair with no character starts at its own byte.
struct LineCharacters {
    std::vector<Pos> starts;
    std::vector<char32_t> chars;
};
LineCharacters OfTheLines(const RichDocument& doc, Pos from, Pos to) {
    LineCharacters out;
    const auto add = [&](Pos at, int length) {
        if (at < from || at >= to) return;
        const unsigned char b[2] = {doc.ByteAt(at), length == 2 ? doc.ByteAt(at + 1) : static_cast<unsigned char>(0)};
        const std::u32string& shown = KnownShown(b, length);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            out.starts.push_back(at + static_cast<Pos>(i));
            out.chars.push_back(shown[i]);
        }
    };
    for (std::optional<LineSpan> line = doc.LineAt(from); line && line->start < to; line = doc.NextLine(*line)) {
        for (const LineChar& c : doc.Geometry(*line).chars) add(c.at, c.length);
        for (Pos q = line->end; q < (line->next >= 0 ? line->next : doc.Length()); ++q) add(q, 1);
    }
    return out;
}

// The reader's window against the lines: the same characters, starting at the same bytes, and
// the window's ends where characters of the lines start.
void ExpectTheLinesCharacters(const ViewAccessibility& a, const RichDocument& doc) {
    const int count = a.CharacterCount();
    const LineCharacters lines = OfTheLines(doc, a.WindowStart(), std::min(doc.Length(), a.WindowEnd() + 1));
    std::vector<Pos> starts;
    std::vector<char32_t> chars;
    for (int o = 0; o < count; ++o) {
        starts.push_back(a.PositionOf(o));
        chars.push_back(a.CharAt(o));
    }
    const auto inWindow = static_cast<std::ptrdiff_t>(std::lower_bound(lines.starts.begin(), lines.starts.end(), a.WindowEnd()) - lines.starts.begin());
    EXPECT_EQ(starts, std::vector<Pos>(lines.starts.begin(), lines.starts.begin() + inWindow));
    EXPECT_EQ(chars, std::vector<char32_t>(lines.chars.begin(), lines.chars.begin() + inWindow));
    if (a.WindowStart() < doc.Length()) {
        ASSERT_FALSE(lines.starts.empty());
        EXPECT_EQ(lines.starts.front(), a.WindowStart()) << "the window starts inside a character of the lines";
    }
    EXPECT_TRUE(a.WindowEnd() == doc.Length() || std::binary_search(lines.starts.begin(), lines.starts.end(), a.WindowEnd()))
        << "the window ends inside a character of the lines, at " << a.WindowEnd();
}

// A long paragraph is cut every block (tiny blocks here): no pair straddles a cut, and where the
// bytes before a cut could all lead and trail a pair, the characters after it are paired from the
// cut, as the lines show them, not from the paragraph's start.
TEST_F(Accessible, CountsTheCharactersOfTheLinesAcrossBlockCuts) {
    struct Case {
        const char* what;
        Pos blockSize;
        std::string bytes;
        QString shown;
    };
    const QString zhong = QString::fromUtf8("\xe4\xb8\xad"), lone(QChar(static_cast<char16_t>(Big5Codec::kPlaceholder)));
    const Case cases[] = {
        // Pairs from 9 on; the point 16 splits the pair at 15, so 15 stands alone and 16 starts
        // the next segment.
        {"a cut inside a run of pair bytes", 8, std::string(9, 'x') + std::string(12, '\xa4') + ".",
         QString(9, 'x') + zhong.repeated(3) + lone + zhong.repeated(2) + lone + "."},
        // The pair at 11 crosses the point 12 and stays whole: the cut falls after it.
        {"a pair across the block point", 12, std::string(11, 'x') + "\xa4\xa4.", QString(11, 'x') + zhong + "."},
        // The bytes from 9 pair across the point 12 (9-10, 11-12), so the cut is 13; the pairs
        // from 8 reach 12 alone, which stands alone before it.
        {"a cut after the point", 12, std::string(8, 'x') + std::string(9, '\xa4') + ".",
         QString(8, 'x') + zhong.repeated(2) + lone + zhong.repeated(2) + "."},
        // The paragraph starts at 9: at the point 16 it has not run a whole block, so nothing is
        // cut and the pair at 15 crosses the point whole.
        {"a paragraph younger than a block", 8, std::string(8, 'x') + "\n" + std::string(9, '\xa4') + ".",
         QString(8, 'x') + "\n" + zhong.repeated(4) + lone + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc().SetBlockSize(c.blockSize);
        doc().SetText(c.bytes);
        EXPECT_EQ(AsDrawn(), c.shown);
        ExpectTheLinesCharacters(view().Accessibility(), doc());
    }
}

TEST_F(Accessible, ReportsAndSetsTheSelectionInCharacters) {
    doc().SetText("\xa4\xa4\xa4\xe5 ab");  // two characters of two bytes, then " ab"
    doc().SetSelection(2, 5);              // from the second pair to after the space
    int start = 0, end = 0;
    ASSERT_EQ(text()->selectionCount(), 1);
    text()->selection(0, &start, &end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(text()->cursorPosition(), 3);
    // A selection that ends inside a pair takes the whole pair.
    doc().SetSelection(0, 3);
    text()->selection(0, &start, &end);
    EXPECT_EQ(end, 2);

    text()->setSelection(0, 2, 4);
    EXPECT_EQ(doc().SelStart(), 4);
    EXPECT_EQ(doc().SelLength(), 2);
    EXPECT_EQ(doc().Caret(), 6);
    text()->removeSelection(0);
    EXPECT_EQ(text()->selectionCount(), 0);
    text()->setCursorPosition(1);
    EXPECT_EQ(doc().Caret(), 2);
    EXPECT_EQ(doc().SelLength(), 0);
}

// Lines are the view's displayed lines: a long paragraph wraps into several, each with the
// bytes the document's layout gives it.
TEST_F(Accessible, ReadsLinesAsTheViewWrapsThem) {
    std::string bytes;
    for (int i = 0; i < 30; ++i) bytes += "word ";
    bytes += "\r\nnext";
    doc().SetText(bytes);
    const LineSpan first = doc().LineAt(0);
    ASSERT_LT(first.next, 150) << "the paragraph should wrap";
    int start = -1, end = -1;
    EXPECT_EQ(text()->textAtOffset(3, QAccessible::LineBoundary, &start, &end),
              QString::fromLatin1(bytes.data() + first.start, static_cast<qsizetype>(first.next - first.start)));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, first.next);
    const LineSpan second = *doc().NextLine(first);
    EXPECT_EQ(text()->textAfterOffset(3, QAccessible::LineBoundary, &start, &end).size(), second.next - second.start);
    EXPECT_EQ(start, second.start);
    // The line before the last, a paragraph's end with its CR LF, and the last one.
    const int count = text()->characterCount();
    EXPECT_EQ(text()->textAtOffset(count, QAccessible::LineBoundary, &start, &end), QStringLiteral("next"));
    EXPECT_TRUE(text()->textBeforeOffset(count, QAccessible::LineBoundary, &start, &end).endsWith(QStringLiteral("word \r\n")));

    EXPECT_EQ(text()->textAtOffset(7, QAccessible::WordBoundary, &start, &end), QStringLiteral("word"));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(text()->textAtOffset(count - 2, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("next"));
    EXPECT_EQ(text()->textBeforeOffset(count - 2, QAccessible::ParagraphBoundary, &start, &end).right(2), QStringLiteral("\r\n"));
    EXPECT_EQ(text()->textAtOffset(0, QAccessible::CharBoundary, &start, &end), QStringLiteral("w"));
    EXPECT_TRUE(text()->textBeforeOffset(0, QAccessible::CharBoundary, &start, &end).isEmpty());
    EXPECT_EQ(start, -1);
}

// Every character has a place on the screen, in the order of the offsets: those of the lines
// above the view on a row above the window, those of the shown lines where they are drawn, those
// of the lines further down below the window. A reader that looks for the shown text by extents
// growing with the offset, inside the window (Orca's flat review), finds it, wherever the view is
// scrolled.
TEST_F(Accessible, PlacesEveryCharacterInOrderAboveOnAndBelowTheView) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes += i % 7 == 3 ? "\xa4\xa4\xa4\xe5 a line of words long enough to wrap in the view, " + std::string(static_cast<std::size_t>(i % 5), 'w') + "\r\n"
                            : "line\tend\n";
    }
    doc().SetText(bytes);
    const ViewAccessibility& a = view().Accessibility();
    const auto size = static_cast<Pos>(bytes.size());
    for (const Pos caret : {Pos{0}, size / 2, size}) {  // the view at the top, in the middle, at the end
        SCOPED_TRACE(testutil::Str("the caret at ", caret));
        doc().SetSelStart(caret);
        doc().SetSelLength(0);  // and the view scrolled to show it
        const QRect shown(view().mapToGlobal(view().TextRect().topLeft()), view().TextRect().size());
        const QRect window = view().window()->frameGeometry();
        const Pos top = view().TopLine().start;
        const int count = text()->characterCount();
        int above = 0, below = 0;
        QRect previous;
        for (int o = 0; o < count; ++o) {
            const QRect r = text()->characterRect(o);
            ASSERT_FALSE(r.isEmpty()) << "at " << o;
            if (o > 0) {
                ASSERT_TRUE(r.top() > previous.top() || (r.top() == previous.top() && r.left() >= previous.left()))
                    << "at " << o << " the extent goes back: " << testutil::Str(r.left(), ",", r.top(), " after ", previous.left(), ",", previous.top());
            }
            previous = r;
            const LineSpan line = doc().LineAt(a.PositionOf(o));
            if (line.start < top) {
                ++above;
                ASSERT_LT(r.bottom(), window.top()) << "at " << o << ", on a line above the view";
            } else if (!view().RowOf(line)) {
                ++below;
                ASSERT_GT(r.top(), window.bottom()) << "at " << o << ", on a line below the view";
            } else {
                ASSERT_GE(r.top(), shown.top()) << "at " << o << ", on a shown line";
            }
        }
        EXPECT_EQ(above > 0, caret > 0) << "characters above the view";
        EXPECT_EQ(below > 0, caret < size) << "characters below the view";
        // The point in the middle of a shown character is that character's.
        const int first = text()->offsetAtPoint(shown.topLeft() + QPoint(1, 1));
        ASSERT_GE(first, 0);
        const QRect r = text()->characterRect(first);
        EXPECT_EQ(text()->offsetAtPoint(r.center()), first);
    }
}

// A text bigger than the window is exposed around the caret: offsets stay exact there, any text
// asked for is at most the window's, and the window follows the caret.
TEST_F(Accessible, ExposesAWindowAroundTheCaretOfABigText) {
    constexpr Pos kSize = 3 * ViewAccessibility::kWindowBytes + 7;
    std::string bytes(static_cast<std::size_t>(kSize), 'x');
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 1000) {
        bytes[i] = '\xa4';  // a pair now and then: offsets are not bytes
        bytes[i + 1] = '\xa4';
    }
    bytes.replace(bytes.size() - 5, 5, "\r\nEND");
    doc().SetText(bytes);
    const ViewAccessibility& a = view().Accessibility();

    EXPECT_LE(text()->characterCount(), ViewAccessibility::kWindowBytes);
    EXPECT_EQ(text()->cursorPosition(), 0);
    EXPECT_EQ(text()->text(0, 3), QString::fromUtf8("\xe4\xb8\xadxx"));

    doc().SetSelStart(kSize);
    const int count = text()->characterCount();
    EXPECT_LE(count, ViewAccessibility::kWindowBytes);
    EXPECT_EQ(a.WindowEnd(), kSize);
    EXPECT_EQ(text()->cursorPosition(), count);
    EXPECT_EQ(text()->text(-5, 1 << 30).size(), count);  // clamped to the window
    int start = -1, end = -1;
    EXPECT_EQ(text()->textAtOffset(count, QAccessible::LineBoundary, &start, &end), QStringLiteral("END"));
    // Each offset still reads the byte it stands for.
    for (int o : {0, 1, 999, count / 2, count - 6}) {
        const Pos p = a.PositionOf(o);
        const QString c = text()->text(o, o + 1);
        EXPECT_EQ(c, doc().ByteAt(p) == 0xA4 ? QString::fromUtf8("\xe4\xb8\xad") : QStringLiteral("x")) << o;
    }

    // Back to the middle: the window moves there and starts where a character does.
    doc().SetSelStart(kSize / 2 + 1);
    const Pos windowStart = a.WindowStart();
    text()->characterCount();
    EXPECT_LT(a.WindowStart(), kSize / 2);
    EXPECT_GT(a.WindowEnd(), kSize / 2 + 1);
    EXPECT_NE(a.WindowStart(), windowStart);
    EXPECT_EQ(a.PositionOf(text()->cursorPosition()), kSize / 2 + 1);
}

// The window's characters as the view shows its bytes, read afresh from the text's start (a lead
// byte and a trail byte pair up), each unit as written out above: what the window, kept up to
// date edit by edit, must always hold.
struct Shown {
    std::vector<char32_t> chars;
    std::vector<Pos> unitStarts;  // the byte where each unit (character or undecodable pair) starts
};
Shown ReadAll(const std::string& bytes) {
    Shown out;
    out.chars.reserve(bytes.size());
    out.unitStarts.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
        const int length = reference::IsBig5LeadByte(b[0]) && i + 1 < bytes.size() && reference::IsBig5TrailByte(b[1]) ? 2 : 1;
        out.unitStarts.push_back(static_cast<Pos>(i));
        const std::u32string& shown = KnownShown(b, length);
        out.chars.insert(out.chars.end(), shown.begin(), shown.end());
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// A text bigger than the window, in runs of pair bytes that every cut meets out of step (an x 20
// bytes before each point of tiny blocks): wherever the caret puts the window, it starts and ends
// inside a run, where the characters are the lines' own only if paired as the lines pair them.
TEST_F(Accessible, StartsAndEndsTheWindowWhereTheLinesCharactersDo) {
    constexpr Pos kCutSize = 64;  // the paragraph block these texts are cut at
    constexpr Pos kSize = 2 * ViewAccessibility::kWindowBytes + 3000;
    std::string bytes(static_cast<std::size_t>(kSize), '\xa4');
    for (Pos point = kCutSize; point < kSize; point += kCutSize) bytes[static_cast<std::size_t>(point - 20)] = 'x';
    doc().SetBlockSize(kCutSize);
    const ViewAccessibility& a = view().Accessibility();
    // The window starts half a window before the caret: at each of these offsets into a block.
    for (const Pos into : {Pos{1}, Pos{63}, Pos{0}, Pos{30}, Pos{45}}) {
        SCOPED_TRACE(testutil::Str(into, " bytes into a block"));
        doc().SetText(bytes);
        doc().SetSelStart(ViewAccessibility::kWindowBytes + 5 * kCutSize + into);
        text()->characterCount();
        ASSERT_GT(a.WindowStart(), 0);
        ASSERT_LT(a.WindowEnd(), kSize);
        ExpectTheLinesCharacters(a, doc());
    }
}

// Edits, a few at a time between two looks (as one turn of the event loop would have them), at
// the window's edges and inside it, of bytes that make and break pairs and line breaks.
TEST_F(Accessible, KeepsTheWindowExactThroughEdits) {
    struct Case {
        const char* what;
        Pos size;
        int steps;
    };
    const Case cases[] = {{"a short text, wholly in view", 3000, 300}, {"a text three windows long", 3 * ViewAccessibility::kWindowBytes, 40}};
    const std::string alphabet = std::string("a \r\n\t\xa4\xe5\x81\x40\xa1\xfe\x7f", 12);
    std::mt19937 random(7);
    const auto pick = [&](Pos n) { return static_cast<Pos>(random() % static_cast<std::uint32_t>(n)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes(static_cast<std::size_t>(c.size), 'x');
        for (char& b : bytes) b = alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
        doc().SetText(bytes);
        doc().SetSelStart(c.size / 2);
        const ViewAccessibility& a = view().Accessibility();
        Reader reader(All());
        for (int step = 0; step < c.steps; ++step) {
            text()->characterCount();  // a look: the window catches up
            const Pos windowStart = a.WindowStart();
            reader.caretEvents = 0;
            for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
                const Pos near[] = {a.WindowStart(), a.WindowEnd(), doc().Caret(), a.WindowStart() + pick(a.WindowEnd() - a.WindowStart() + 1)};
                const Pos at = std::clamp<Pos>(near[pick(4)] + pick(5) - 2, 0, doc().Length());
                const Pos removed = std::min<Pos>(pick(4), doc().Length() - at);
                std::string inserted;
                for (Pos n = pick(4); n > 0; --n) inserted += alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
                doc().Replace(at, removed, inserted);
                if (pick(4) == 0) doc().SetSelStart(std::clamp<Pos>(doc().Caret() + pick(2001) - 1000, 0, doc().Length()));
            }
            text()->characterCount();
            const int count = a.CharacterCount();
            // Read afresh from the start of the paragraph the window starts in, as far as the
            // byte after its end.
            Pos from = a.WindowStart();
            while (from > 0 && doc().ByteAt(from - 1) != '\r' && doc().ByteAt(from - 1) != '\n') --from;
            const Pos to = std::min(doc().Length(), a.WindowEnd() + 2);
            const Shown shown = ReadAll(doc().TextRange(from, to - from));
            const auto starts = [&](Pos p) {
                return p == doc().Length() || std::binary_search(shown.unitStarts.begin(), shown.unitStarts.end(), p - from);
            };
            ASSERT_TRUE(starts(a.WindowStart())) << "the window starts inside a character, step " << step;
            ASSERT_TRUE(starts(a.WindowEnd())) << "the window ends inside a character, step " << step;
            const Shown before = ReadAll(doc().TextRange(from, a.WindowStart() - from));
            ASSERT_LE(before.chars.size() + static_cast<std::size_t>(count), shown.chars.size());
            const auto begin = shown.chars.begin() + static_cast<std::ptrdiff_t>(before.chars.size());
            const std::vector<char32_t> expected(begin, begin + count);
            ASSERT_EQ(AsDrawn().toUcs4(), QList<uint>(expected.begin(), expected.end())) << "step " << step;
            ASSERT_EQ(a.PositionOf(count), a.WindowEnd()) << "step " << step;
            // What a reader was told makes its copy the window's text, unless the window moved,
            // which the caret alone tells.
            ASSERT_TRUE(reader.faults.empty()) << reader.faults.front() << ", step " << step;
            if (reader.text != All()) {
                ASSERT_NE(a.WindowStart(), windowStart) << "the text changed and no event told it, step " << step;
                ASSERT_GT(reader.caretEvents, 0) << "the window moved and no caret event told it, step " << step;
                reader.Seen(All());
            }
            ASSERT_GE(doc().Caret(), a.WindowStart());
            ASSERT_LE(doc().Caret(), a.WindowEnd());
            ASSERT_LE(a.WindowEnd() - a.WindowStart(), 2 * ViewAccessibility::kWindowBytes);
        }
    }
}

// Edits in runs of pair bytes of a paragraph cut in tiny blocks: an edit moves the bytes after it
// against the block points, so the cuts after it may group them anew; the window, kept up to date
// edit by edit, holds the lines' characters all the same.
TEST_F(Accessible, KeepsTheLinesCharactersThroughEditsAcrossCuts) {
    const std::string alphabet = std::string("\xa4\xa4\xa4\xe5\xa1\xfe\x81\x40x \n", 11);
    std::mt19937 random(13);
    const auto pick = [&](Pos n) { return static_cast<Pos>(random() % static_cast<std::uint32_t>(n)); };
    const ViewAccessibility& a = view().Accessibility();
    for (const Pos block : {Pos{8}, Pos{12}, Pos{40}}) {
        SCOPED_TRACE(testutil::Str("blocks of ", block));
        doc().SetBlockSize(block);
        std::string bytes;
        for (int i = 0; i < 600; ++i) bytes += i % 97 == 96 ? 'x' : '\xa4';  // pair bytes with a few ends of runs
        doc().SetText(bytes);
        Reader reader(All());
        for (int step = 0; step < 150; ++step) {
            text()->characterCount();  // a look: the window catches up
            std::string log;
            for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
                const Pos at = pick(doc().Length() + 1);
                const Pos removed = std::min<Pos>(pick(3), doc().Length() - at);
                std::string inserted;
                for (Pos n = pick(3); n > 0; --n) inserted += alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
                doc().Replace(at, removed, inserted);
                log += testutil::Str(" ", at, "-", removed, "+", testutil::Visible(inserted), ";");
            }
            SCOPED_TRACE(testutil::Str("step ", step, ":", log));
            text()->characterCount();
            ExpectTheLinesCharacters(a, doc());
            // The whole text is in view: what a reader was told makes its copy the window's text.
            EXPECT_TRUE(reader.faults.empty()) << reader.faults.front();
            EXPECT_EQ(reader.text, All());
            if (HasFailure()) return;
        }
    }
}

// A text bigger than the window: each key is told by what it changed (the characters it put in
// or took out, and the caret), wherever it is typed, and the window stays where it is: a key at
// the text's end does not send the window again.
TEST_F(Accessible, TellsEachKeyInABigTextByWhatItChanged) {
    struct Case {
        const char* what;
        int where;  // 0 the start, 1 the middle, 2 the end
        int key;
        QString typed;
        QString removed, inserted;  // what each key changes
    };
    const QString zhong = QString::fromUtf8("\xe4\xb8\xad");
    const Case cases[] = {
        {"a letter at the end", 2, Qt::Key_A, QStringLiteral("a"), {}, QStringLiteral("a")},
        {"a letter at the start", 0, Qt::Key_A, QStringLiteral("a"), {}, QStringLiteral("a")},
        {"a letter in the middle", 1, Qt::Key_A, QStringLiteral("a"), {}, QStringLiteral("a")},
        {"a Big5 character at the end", 2, 0, zhong, {}, zhong},
        {"Backspace at the end", 2, Qt::Key_Backspace, {}, QStringLiteral("d"), {}},
        {"Delete at the start", 0, Qt::Key_Delete, {}, QStringLiteral("w"), {}},
    };
    constexpr Pos kSize = 2 * ViewAccessibility::kWindowBytes + 7;
    std::string bytes;
    while (static_cast<Pos>(bytes.size()) < kSize) bytes += "word \xa4\xa4 word\r\n";
    bytes.resize(static_cast<std::size_t>(kSize) - 4);
    bytes += "word";  // deleted from the end, one letter a key
    const ViewAccessibility& a = view().Accessibility();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc().SetText(bytes);
        const Pos places[] = {0, kSize / 2 / 17 * 17, kSize};  // the middle at the start of a "word"
        doc().SetSelStart(places[c.where]);
        Reader reader(All());
        const Pos windowStart = a.WindowStart();
        for (int key = 0; key < 10; ++key) {
            reader.Seen(All());
            const int caret = reader.caret = text()->cursorPosition();
            Press(c.key, Qt::NoModifier, c.typed);
            CheckDocument();
            const int count = text()->characterCount();
            ASSERT_TRUE(reader.faults.empty()) << reader.faults.front();
            EXPECT_EQ(a.WindowStart(), windowStart) << "the window moved, key " << key;
            EXPECT_EQ(reader.text, All()) << "key " << key;
            EXPECT_EQ(reader.textEvents, 1) << "key " << key;
            EXPECT_EQ(reader.carried, c.removed.size() + c.inserted.size()) << "key " << key;
            const int moved = static_cast<int>(c.inserted.size()) - (c.key == Qt::Key_Backspace ? static_cast<int>(c.removed.size()) : 0);
            EXPECT_EQ(reader.caret, caret + moved) << "key " << key;
            EXPECT_EQ(text()->cursorPosition(), caret + moved) << "key " << key;
            EXPECT_LE(count, 2 * ViewAccessibility::kWindowBytes);
        }
    }
}

// The selection a run leaves is the procedure's: kept in the view, but a reader is neither told of
// it nor shown it (coming to the view, it would say it is selected), until the user changes it.
TEST_F(Accessible, ShowsNoSelectionOfTheRunsUntilTheUserMakesOne) {
    testutil::TempDir dir;
    const std::string path = dir.Write("seven.txt", "ABCDEFG");
    doc().SetText("xyz");
    doc().SetSelection(0, 2);
    Reader reader(All());
    Form1->Edit1->SetText("2");
    Click(path);
    text()->characterCount();
    EXPECT_EQ(doc().SelLength(), 1) << "the run leaves its last blue position selected";
    EXPECT_EQ(text()->selectionCount(), 0);
    EXPECT_EQ(reader.selectionEvents, 0);
    view().setFocus();
    Press(Qt::Key_Right, Qt::ShiftModifier);
    text()->characterCount();
    EXPECT_EQ(text()->selectionCount(), 1);
    EXPECT_EQ(reader.selectionEvents, 1);
}

// A run that shows a text bigger than the window is told as the window around the caret, however
// big its one edit; Ctrl+End then moves the window by the caret alone, and each key after it,
// the first too, is told by the one letter it typed, not by the window again.
TEST_F(Accessible, TellsARunOfABigTextByTheWindowAndEachKeyAfterItByItsLetter) {
    struct Case {
        const char* what;
        Pos size;
        const char* width;
    };
    constexpr Pos kMiB = Pos{1} << 20;
    const Case cases[] = {
        {"a 2 MiB paragraph shown whole", 2 * kMiB, "3000000"},
        {"a 3 MiB paragraph shown whole", 3 * kMiB, "4000000"},
        {"a byte over the window, which starts inside a pair", ViewAccessibility::kWindowBytes + 1, "3000000"},
        {"2 MiB in chunks of 1000 bytes", 2 * kMiB, "1000"},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        while (static_cast<Pos>(bytes.size()) < c.size) bytes += "\xa7\xda\xacO poem ";  // 我是 poem
        bytes.resize(static_cast<std::size_t>(c.size));
        const std::string path = dir.Write("paragraph.txt", bytes);
        doc().SetText("");
        Form1->Edit1->SetText(c.width);
        Reader reader(All());
        Click(path);
        const int shown = text()->characterCount();
        ASSERT_TRUE(reader.faults.empty()) << reader.faults.front();
        EXPECT_EQ(reader.text, All());
        EXPECT_LE(shown, ViewAccessibility::kWindowBytes);
        EXPECT_LE(reader.largest, ViewAccessibility::kWindowBytes) << "the run told more than the window";

        view().setFocus();
        reader.Seen(All());
        Press(Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(text()->cursorPosition(), text()->characterCount());
        EXPECT_EQ(reader.carried, 0) << "Ctrl+End changed no text";
        for (int key = 0; key < 10; ++key) {
            reader.Seen(All());
            Press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            text()->characterCount();
            ASSERT_TRUE(reader.faults.empty()) << reader.faults.front();
            EXPECT_EQ(reader.textEvents, 1) << "key " << key;
            EXPECT_EQ(reader.carried, 1) << "key " << key;
            EXPECT_EQ(reader.text, All()) << "key " << key;
        }
        EXPECT_TRUE(All().endsWith(QStringLiteral("aaaaaaaaaa")));
    }
}

// The window moves only when the caret leaves its middle part, which an eighth of a window at
// each edge that is not the text's own leaves out, and a move is told by the caret alone: the
// text did not change, and the reader's offsets now count from elsewhere.
TEST_F(Accessible, MovesTheWindowOnlyWhenTheCaretLeavesItsMiddle) {
    constexpr Pos kSize = 3 * ViewAccessibility::kWindowBytes + 5;
    std::string bytes(static_cast<std::size_t>(kSize), 'x');
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 1000) bytes.replace(i, 2, "\r\n");
    doc().SetText(bytes);
    const ViewAccessibility& a = view().Accessibility();
    text()->characterCount();
    Reader reader(All());
    const auto moveTo = [&](Pos p) {
        reader.Seen(All());
        doc().SetSelStart(p);
        text()->characterCount();
        EXPECT_EQ(reader.textEvents, 0) << "at " << p;
        EXPECT_EQ(reader.caret, text()->cursorPosition()) << "at " << p;
        EXPECT_EQ(a.PositionOf(text()->cursorPosition()), p);
    };
    // The jumps of Ctrl+End and Ctrl+Home: the window goes to the text's ends.
    reader.Seen(All());
    Press(Qt::Key_End, Qt::ControlModifier);
    text()->characterCount();
    EXPECT_EQ(reader.textEvents, 0);
    EXPECT_EQ(a.WindowEnd(), kSize);
    EXPECT_EQ(reader.caret, text()->characterCount());
    reader.Seen(All());
    Press(Qt::Key_Home, Qt::ControlModifier);
    text()->characterCount();
    EXPECT_EQ(reader.textEvents, 0);
    EXPECT_EQ(a.WindowStart(), 0);
    EXPECT_EQ(reader.caret, 0);

    // Around the middle: the caret anywhere in the middle part keeps the window, one step past
    // its edge moves it to have the caret in its middle.
    moveTo(kSize / 2);
    const Pos start = a.WindowStart(), end = a.WindowEnd(), margin = ViewAccessibility::kWindowBytes / 8;
    ASSERT_LT(start, kSize / 2);
    ASSERT_GT(end, kSize / 2);
    for (const Pos p : {start + margin, end - margin, (start + end) / 2}) {
        moveTo(p);
        EXPECT_EQ(a.WindowStart(), start) << "the caret at " << p;
        EXPECT_EQ(a.WindowEnd(), end) << "the caret at " << p;
    }
    for (const Pos p : {start + margin - 1, end - margin + 1}) {
        moveTo(start + margin);
        moveTo(p);
        EXPECT_NE(a.WindowStart(), start) << "the caret at " << p;
        EXPECT_LT(std::abs(p - (a.WindowStart() + a.WindowEnd()) / 2), 4) << "the caret at " << p;
        moveTo(kSize / 2);
    }
}

// Typing inside a long run of bytes A1 to FE, which can both lead and trail a pair: the bytes
// after the edit move against the block points, and every cut from there on may pair them anew
// (at the real block size, a few block points in). The reader's text stays the lines' characters
// as code page 950 reads them, its copy kept by the events alone stays equal to it, and where the
// run is one byte repeated, so that the pairs read alike however they fall, the events carry a
// few characters a key.
TEST_F(Accessible, KeepsAReadersTextThroughTypingInALongRunOfPairBytes) {
    struct Case {
        const char* what;
        std::string alphabet;
        Pos size;
        long long mostCarried;  // a key's events at most, or -1
    };
    const Case cases[] = {
        {"random bytes, wholly in view", "\xa4\xe5\xa1\xfe", 160 * 1024, -1},
        {"random bytes, three windows long", "\xa4\xe5\xa1\xfe", 3 * ViewAccessibility::kWindowBytes, -1},
        // A lone byte of the run, where one is, is told in words.
        {"one byte repeated", "\xa4", 3 * ViewAccessibility::kWindowBytes, 12 + 2 * (ViewAccessibility::kUndecodableLength - 1)},
    };
    std::mt19937 random(5);
    const ViewAccessibility& a = view().Accessibility();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes(static_cast<std::size_t>(c.size), '\0');
        for (char& b : bytes) b = c.alphabet[random() % c.alphabet.size()];
        doc().SetText(bytes);
        const Pos point = BlockCuts::kDefaultSize;
        // The start, a pair's second byte, a block point's byte and the one after it, the middle,
        // the end.
        for (const Pos place : {Pos{0}, Pos{4001}, 3 * point, 5 * point + 1, c.size / 2, c.size}) {
            SCOPED_TRACE(testutil::Str("typed at ", place));
            doc().SetSelStart(place);
            text()->characterCount();
            Reader reader(All());
            const Pos windowStart = a.WindowStart();
            // A letter (a trail byte), a pair byte alone (odd: the run after it pairs the other
            // way), a character of two of them, Backspace.
            const std::function<void()> keys[] = {
                [&] { Press(Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); },
                [&] {
                    doc().Edit(doc().Caret(), 0, "\xe5", EditKind::Typing);
                    doc().SetSelStart(doc().Caret() + 1);
                },
                [&] { Press(0, Qt::NoModifier, QString::fromUtf8("\xe4\xb8\xad")); },
                [&] { Press(Qt::Key_Backspace); },
            };
            for (std::size_t k = 0; k < std::size(keys); ++k) {
                reader.Seen(All());
                keys[k]();
                CheckDocument();
                text()->characterCount();
                ExpectTheLinesCharacters(a, doc());
                ASSERT_TRUE(reader.faults.empty()) << reader.faults.front() << ", key " << k;
                EXPECT_EQ(a.WindowStart(), windowStart) << "the window moved, key " << k;
                EXPECT_EQ(reader.text, All()) << "key " << k;
                if (c.mostCarried >= 0) {
                    EXPECT_LE(reader.carried, c.mostCarried) << "key " << k;
                }
                if (HasFailure()) return;
            }
        }
    }
}

// A colour run as a reader asks for it (AT-SPI's getAttributeRun): the colour at an offset and the
// whole run of characters of that colour around it, wherever in the run it is asked.
struct RunQuery {
    int offset;
    int start, end;  // the run expected
};

TEST_F(Accessible, ReportsTheWholeRunOfOneColourAroundAnOffset) {
    struct Case {
        const char* what;
        std::string file;
        const char* width;
        std::vector<RunQuery> queries;
    };
    const std::string big(45843, 'x');
    const Case cases[] = {
        // Shown as it is, all red: one run, however far into it a reader asks.
        {"all red", big, "100000", {{0, 0, 45843}, {4096, 0, 45843}, {10000, 0, 45843}, {45842, 0, 45843}}},
        // AB CD EF G, each with CR LF: the blue points are runs of one between default runs.
        {"chunks of two", "ABCDEFG", "2", {{0, 0, 1}, {1, 1, 4}, {2, 1, 4}, {3, 1, 4}, {4, 4, 5}, {8, 8, 9}, {12, 12, 13}, {13, 13, 15}, {14, 13, 15}}},
        // A blue point on the first byte of a Big5 pair makes the character blue; its second byte's
        // colour, the default, is not a character's.
        {"chunks of Big5 characters", "\xa4\xa4\xa4\xe5", "2", {{0, 0, 1}, {1, 1, 3}, {2, 1, 3}, {3, 3, 4}, {4, 4, 6}, {5, 4, 6}, {6, 6, 7}, {7, 7, 8}}},
        // Every second byte blue lands on the second bytes of the pairs: the characters after the
        // first are all of the default colour, one run.
        {"points on the second bytes of pairs", "a\xa4\xa4\xa4\xe5" "b", "-4", {{0, 0, 1}, {1, 1, 4}, {2, 1, 4}, {3, 1, 4}}},
    };
    const testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form1->Edit1->SetText(c.width);
        Click(dir.Write("f", c.file));
        const RichDocument& d = doc();
        const ViewAccessibility& a = view().Accessibility();
        for (const RunQuery& q : c.queries) {
            int start = -1, end = -1;
            const QString attributes = text()->attributes(q.offset, &start, &end);
            EXPECT_EQ(start, q.start) << "at " << q.offset;
            EXPECT_EQ(end, q.end) << "at " << q.offset;
            const QColor colour = ToQColor(d.ColourAt(a.PositionOf(q.offset)));
            EXPECT_EQ(attributes, QStringLiteral("color:rgb(%1,%2,%3);").arg(colour.red()).arg(colour.green()).arg(colour.blue())) << "at " << q.offset;
        }
    }
}

// Against the colour of every character, scanned: texts with pairs whose bytes differ in colour,
// cut into many pieces by edits, coloured by points and by selections.
TEST_F(Accessible, RunsAreTheCharactersColoursAfterEditsAndPaints) {
    const std::string alphabet = std::string("ab \r\n\xa4\xe5\x81\x40\xa1", 10);
    const TColor colours[] = {clBlue, clRed, clBlack};
    std::mt19937 random(11);
    const auto pick = [&](Pos n) { return static_cast<Pos>(random() % static_cast<std::uint32_t>(n)); };
    const ViewAccessibility& a = view().Accessibility();
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (Pos n = 1 + pick(120); n > 0; --n) bytes += alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
        doc().SetText(bytes);
        std::string log;
        for (int step = pick(8); step >= 0; --step) {
            const Pos length = doc().Length();
            switch (pick(3)) {
                case 0: {
                    const Pos stride = 1 + pick(5), last = pick(length + 1);
                    doc().ColourEvery(stride, last, colours[pick(3)]);
                    log += testutil::Str(" every ", stride, " to ", last, ";");
                    break;
                }
                case 1: {
                    const Pos from = pick(length + 1), to = from + pick(length - from + 1);
                    doc().SetSelection(from, to);
                    doc().SetSelColour(colours[pick(3)]);
                    log += testutil::Str(" select ", from, "-", to, ";");
                    break;
                }
                default: {
                    const Pos at = pick(length + 1);
                    std::string inserted;
                    for (Pos n = pick(4); n > 0; --n) inserted += alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
                    doc().Replace(at, std::min<Pos>(pick(3), length - at), inserted);
                    log += testutil::Str(" edit at ", at, ";");
                }
            }
        }
        SCOPED_TRACE(testutil::Str("round ", round, ":", log, " text \"", testutil::Visible(doc().Text()), '"'));
        text()->characterCount();
        const int count = a.CharacterCount();
        const auto colourOf = [&](int o) { return doc().ColourAt(a.PositionOf(o)); };
        for (int o = 0; o < count; ++o) {
            int start = o, end = o + 1;
            while (start > 0 && colourOf(start - 1) == colourOf(o)) --start;
            while (end < count && colourOf(end) == colourOf(o)) ++end;
            int gotStart = -1, gotEnd = -1;
            text()->attributes(a.ReaderOffset(o), &gotStart, &gotEnd);
            ASSERT_EQ(gotStart, a.ReaderOffset(start)) << "at " << o;
            ASSERT_EQ(gotEnd, a.ReaderOffset(end)) << "at " << o;
        }
    }
}

// In a text bigger than the window, a run is cut only by the window's edges.
TEST_F(Accessible, CutsRunsOnlyAtTheWindowsEdges) {
    constexpr Pos kSize = 3 * ViewAccessibility::kWindowBytes;
    constexpr Pos kStride = 10;
    doc().SetText(std::string(static_cast<std::size_t>(kSize), 'x'));
    doc().SetSelection(0, kSize);
    doc().SetSelColour(clRed);
    doc().SetSelStart(kSize / 2);
    const ViewAccessibility& a = view().Accessibility();
    int count = text()->characterCount();
    ASSERT_GT(a.WindowStart(), 0);
    ASSERT_LT(a.WindowEnd(), kSize);
    for (const int o : {0, 1, count / 2, count - 1}) {
        int start = -1, end = -1;
        text()->attributes(o, &start, &end);
        EXPECT_EQ(start, 0) << "all red, at " << o;
        EXPECT_EQ(end, count) << "all red, at " << o;
    }

    // Blue points every ten bytes: runs of one, and the default runs between them, the first
    // and the last cut by the window.
    doc().ColourEvery(kStride, kSize - 1, clBlue);
    doc().SetSelStart(kSize / 2 + 3);
    count = text()->characterCount();
    const Pos first = a.WindowStart();
    ASSERT_GT(first, 0);
    ASSERT_NE(first % kStride, 0) << "the window should start inside a run, to show the cut";
    const auto offsetOf = [&](Pos p) { return static_cast<int>(p - first); };  // one byte, one character
    const Pos firstPoint = (first / kStride + 1) * kStride;
    const Pos lastPoint = (a.WindowEnd() - 1) / kStride * kStride;
    const Pos middlePoint = (first + a.WindowEnd()) / 2 / kStride * kStride;
    const RunQuery queries[] = {
        {0, 0, offsetOf(firstPoint)},
        {offsetOf(firstPoint) - 1, 0, offsetOf(firstPoint)},
        {offsetOf(firstPoint), offsetOf(firstPoint), offsetOf(firstPoint) + 1},
        {offsetOf(middlePoint), offsetOf(middlePoint), offsetOf(middlePoint) + 1},
        {offsetOf(middlePoint) + 1, offsetOf(middlePoint) + 1, offsetOf(middlePoint + kStride)},
        {offsetOf(middlePoint) + 5, offsetOf(middlePoint) + 1, offsetOf(middlePoint + kStride)},
        {offsetOf(middlePoint + kStride) - 1, offsetOf(middlePoint) + 1, offsetOf(middlePoint + kStride)},
        {count - 1, offsetOf(lastPoint) + 1, count},
    };
    for (const RunQuery& q : queries) {
        int start = -1, end = -1;
        text()->attributes(q.offset, &start, &end);
        EXPECT_EQ(start, q.start) << "at " << q.offset;
        EXPECT_EQ(end, q.end) << "at " << q.offset;
    }
}

TEST_F(Accessible, EditsThroughTheViewsOwnPathSoItsLimitsHold) {
    doc().SetText("abc");
    editable()->insertText(1, QString::fromUtf8("\xe4\xb8\xad"));  // encoded as Big5 on the way in
    CheckDocument();
    EXPECT_EQ(doc().Text(), "a\xa4\xa4" "bc");
    EXPECT_EQ(text()->cursorPosition(), 2);
    editable()->replaceText(0, 2, QStringLiteral("Z"));
    CheckDocument();
    EXPECT_EQ(doc().Text(), "Zbc");
    editable()->deleteText(1, 3);
    CheckDocument();
    EXPECT_EQ(doc().Text(), "Z");

    Form1->RichEdit1->SetMaxLength(3);
    editable()->insertText(1, QStringLiteral("1234"));
    CheckDocument();
    EXPECT_EQ(doc().Text(), "Z");
    Form1->RichEdit1->SetMaxLength(0);
    Form1->RichEdit1->SetReadOnly(true);
    doc().SetSelStart(1);
    editable()->insertText(1, QStringLiteral("1"));
    CheckDocument();
    editable()->deleteText(0, 1);
    CheckDocument();
    EXPECT_EQ(doc().Text(), "Z");
    EXPECT_EQ(doc().SelLength(), 0);
}

}  // namespace
}  // namespace bytefold
