// The view's accessible interface, in process: characters against bytes, displayed lines, the
// window over a big text, editing through it. Its events need a live accessibility bus (Qt sends
// none without one): atspi_test.py hears them from the real program.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <algorithm>
#include <random>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "reference/ReferenceModel.h"
#include "ui/Colours.h"
#include "ui/ViewAccessible.h"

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

// A screen reader counts characters: a Big5 pair that decodes is one, a pair that does not is two
// placeholders (as drawn), CR LF is two, a control byte is the symbol the view draws for it.
TEST_F(Accessible, CountsCharactersAsTheViewShowsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "ab c", QStringLiteral("ab c")},
        {"pairs", "\xa4\xa4x\xa4\xe5", QString::fromUtf8("\xe4\xb8\xadx\xe6\x96\x87")},
        {"undecodable pair", "a\x81\x40z", QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbdz")},
        {"lone lead at the end", "x\xa4", QString::fromUtf8("x\xef\xbf\xbd")},
        {"lead before a break", "\xa4\r\n\xa4\xa4", QString::fromUtf8("\xef\xbf\xbd\r\n\xe4\xb8\xad")},
        {"breaks and controls", "a\tb\x1b\nc\rd", QString::fromUtf8("a\tb\xe2\x90\x9b\nc\rd")},
        {"trail-like bytes after a pair", "\xa4\xa4\xa4", QString::fromUtf8("\xe4\xb8\xad\xef\xbf\xbd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc().SetText(c.bytes);
        ASSERT_EQ(text()->characterCount(), c.shown.toUcs4().size());
        EXPECT_EQ(All(), c.shown);
        // Every character's offset leads to its first byte and back, and the caret set at a
        // byte position reads as the offset of the character there.
        const ViewAccessibility& a = view().Accessibility();
        for (int o = 0; o <= text()->characterCount(); ++o) {
            const Pos p = a.PositionOf(o);
            EXPECT_EQ(a.OffsetOf(p), o) << o;
            doc().SetSelStart(p);
            EXPECT_EQ(text()->cursorPosition(), o) << o;
        }
    }
}

// What each unit of the bytes these tests' texts are made of reads as, written out from code page
// 950: a character, a line break or TAB as itself, a control byte's picture, or U+FFFD for each
// byte of a unit with no character (a lone lead byte, a pair of the user-defined area).
const std::u32string& KnownShown(const unsigned char* unit, int length) {
    static const std::pair<std::string, std::u32string> written[] = {
        {"a", U"a"}, {"x", U"x"}, {" ", U" "}, {".", U"."}, {"@", U"@"},
        {"\r", U"\r"}, {"\n", U"\n"}, {"\t", U"\t"}, {"\x7f", U"\u2421"},
        {"\xa4", U"\uFFFD"}, {"\xe5", U"\uFFFD"}, {"\x81", U"\uFFFD"}, {"\xa1", U"\uFFFD"}, {"\xfe", U"\uFFFD"},
        {"\xa4\xa4", U"\u4E2D"}, {"\xa4\xe5", U"\u6587"}, {"\xa4\x40", U"\u4E00"}, {"\xa4\xa1", U"\u4E11"}, {"\xa4\xfe", U"\u4E19"},
        {"\xe5\xa4", U"\u61AD"}, {"\xe5\xe5", U"\u69EB"}, {"\xe5\x40", U"\u565A"}, {"\xe5\xa1", U"\u619B"}, {"\xe5\xfe", U"\u6F92"},
        {"\xa1\xa4", U"\uFE5E"}, {"\xa1\xe5", U"\u222A"}, {"\xa1\x40", U"\u3000"}, {"\xa1\xa1", U"\uFE5B"}, {"\xa1\xfe", U"\uFF0F"},
        // "a" and "x" are trail bytes too
        {"\xa4" "a", U"\u5140"}, {"\xa4" "x", U"\u5DF3"}, {"\xe5" "a", U"\u5C67"}, {"\xe5" "x", U"\u618B"},
        {"\xa1" "a", U"\uFF5B"}, {"\xa1" "x", U"\uFE42"},
        {"\x81" "a", U"\uFFFD\uFFFD"}, {"\x81" "x", U"\uFFFD\uFFFD"}, {"\xfe" "a", U"\uFFFD\uFFFD"}, {"\xfe" "x", U"\uFFFD\uFFFD"},
        {"\x81\xa4", U"\uFFFD\uFFFD"}, {"\x81\xe5", U"\uFFFD\uFFFD"}, {"\x81\x40", U"\uFFFD\uFFFD"}, {"\x81\xa1", U"\uFFFD\uFFFD"},
        {"\x81\xfe", U"\uFFFD\uFFFD"},
        {"\xfe\xa4", U"\uFFFD\uFFFD"}, {"\xfe\xe5", U"\uFFFD\uFFFD"}, {"\xfe\x40", U"\uFFFD\uFFFD"}, {"\xfe\xa1", U"\uFFFD\uFFFD"},
        {"\xfe\xfe", U"\uFFFD\uFFFD"},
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
    const QString zhong = QString::fromUtf8("\xe4\xb8\xad"), lone = QString::fromUtf8("\xef\xbf\xbd");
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
        EXPECT_EQ(All(), c.shown);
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
    constexpr Pos kBlock = 64;
    constexpr Pos kSize = 2 * ViewAccessibility::kWindowBytes + 3000;
    std::string bytes(static_cast<std::size_t>(kSize), '\xa4');
    for (Pos point = kBlock; point < kSize; point += kBlock) bytes[static_cast<std::size_t>(point - 20)] = 'x';
    doc().SetBlockSize(kBlock);
    const ViewAccessibility& a = view().Accessibility();
    // The window starts half a window before the caret: at each of these offsets into a block.
    for (const Pos into : {Pos{1}, Pos{63}, Pos{0}, Pos{30}, Pos{45}}) {
        SCOPED_TRACE(testutil::Str(into, " bytes into a block"));
        doc().SetText(bytes);
        doc().SetSelStart(ViewAccessibility::kWindowBytes + 5 * kBlock + into);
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
        for (int step = 0; step < c.steps; ++step) {
            text()->characterCount();  // a look: the window catches up
            for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
                const Pos near[] = {a.WindowStart(), a.WindowEnd(), doc().Caret(), a.WindowStart() + pick(a.WindowEnd() - a.WindowStart() + 1)};
                const Pos at = std::clamp<Pos>(near[pick(4)] + pick(5) - 2, 0, doc().Length());
                const Pos removed = std::min<Pos>(pick(4), doc().Length() - at);
                std::string inserted;
                for (Pos n = pick(4); n > 0; --n) inserted += alphabet[static_cast<std::size_t>(pick(static_cast<Pos>(alphabet.size())))];
                doc().Replace(at, removed, inserted);
                if (pick(4) == 0) doc().SetSelStart(std::clamp<Pos>(doc().Caret() + pick(2001) - 1000, 0, doc().Length()));
            }
            const int count = text()->characterCount();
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
            ASSERT_EQ(text()->text(0, count).toUcs4(), QList<uint>(expected.begin(), expected.end())) << "step " << step;
            ASSERT_EQ(a.PositionOf(count), a.WindowEnd()) << "step " << step;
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
            if (HasFailure()) return;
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
        const int count = text()->characterCount();
        const auto colourOf = [&](int o) { return doc().ColourAt(a.PositionOf(o)); };
        for (int o = 0; o < count; ++o) {
            int start = o, end = o + 1;
            while (start > 0 && colourOf(start - 1) == colourOf(o)) --start;
            while (end < count && colourOf(end) == colourOf(o)) ++end;
            int gotStart = -1, gotEnd = -1;
            text()->attributes(o, &gotStart, &gotEnd);
            ASSERT_EQ(gotStart, start) << "at " << o;
            ASSERT_EQ(gotEnd, end) << "at " << o;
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
