// The rich text document: line breaks, word wrap, line lookups by number and by position, line
// replacements, the selection, the colours new text takes, texts given whole (copied, shared or
// described as chunks) and edits on them, keeping laid-out lines right across edits, what clients
// hear; and the piece table under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/ChunkText.h"
#include "document/PieceTable.h"
#include "document/RichDocument.h"

namespace {

using namespace bytefold;
using testutil::Str;
using testutil::Visible;

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

struct Expected {
    Pos start, end, next;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::ostream& operator<<(std::ostream& os, const Expected& e) { return os << '{' << e.start << ',' << e.end << ',' << e.next << '}'; }

Expected Of(const LineSpan& s) { return {s.start, s.end, s.next}; }
std::optional<Expected> Of(const std::optional<LineSpan>& s) { return s ? std::optional<Expected>(Of(*s)) : std::nullopt; }

// A document laid out `width` units wide, holding `text`.
struct LaidOut : RichDocument {
    LaidOut(const Measure* measure, int width, std::string_view text) {
        SetLayout(measure, width);
        SetText(text);
    }
};

std::vector<Expected> AllLines(RichDocument& doc) {
    std::vector<Expected> lines;
    const Pos count = doc.LineCount();
    for (Pos i = 0; i < count; ++i) {
        const auto span = doc.Line(i);
        if (!span) {
            ADD_FAILURE() << "line " << i << " of " << count << " is missing";
            break;
        }
        lines.push_back(Of(*span));
    }
    if (doc.Line(count)) ADD_FAILURE() << "a line after the last one";
    return lines;
}

// A measure where W and double-byte characters are three units wide, everything else one.
class Wide final : public Measure {
public:
    int CharWidth(const unsigned char* bytes, int length) const override { return length == 2 || bytes[0] == 'W' ? 3 : 1; }
};

struct LayoutRow {
    std::string text;
    int width;
    std::vector<Expected> lines;
};

TEST(Document, BreaksAndWrapsLines) {
    const std::vector<LayoutRow> rows = {
        // breaks: CR LF, lone LF, lone CR; a break's bytes belong to no line; a trailing break
        // leaves an empty last line; the empty text has one empty line
        {"", 20, {{0, 0, -1}}},
        {"ab", 20, {{0, 2, -1}}},
        {"ab\r\ncd", 20, {{0, 2, 4}, {4, 6, -1}}},
        {"ab\ncd", 20, {{0, 2, 3}, {3, 5, -1}}},
        {"ab\rcd", 20, {{0, 2, 3}, {3, 5, -1}}},
        {"ab\r\n", 20, {{0, 2, 4}, {4, 4, -1}}},
        {"ab\n", 20, {{0, 2, 3}, {3, 3, -1}}},
        {"ab\r", 20, {{0, 2, 3}, {3, 3, -1}}},
        {"\r\n", 20, {{0, 0, 2}, {2, 2, -1}}},
        {"\n\r", 20, {{0, 0, 1}, {1, 1, 2}, {2, 2, -1}}},  // LF CR is two breaks
        {"\r\r\n", 20, {{0, 0, 1}, {1, 1, 3}, {3, 3, -1}}},
        {"a\n\nb", 20, {{0, 1, 2}, {2, 2, 3}, {3, 4, -1}}},
        {std::string("a\0b", 3), 20, {{0, 3, -1}}},  // a zero byte is a character
        // wrap after the last space that fits
        {"abc def ghi", 5, {{0, 4, 4}, {4, 8, 8}, {8, 11, -1}}},
        {"abcd efgh", 5, {{0, 5, 5}, {5, 9, -1}}},
        {"ab cdefghij", 5, {{0, 3, 3}, {3, 8, 8}, {8, 11, -1}}},
        {"a b c d", 4, {{0, 4, 4}, {4, 7, -1}}},
        {"abcdef\r\ngh", 3, {{0, 3, 3}, {3, 6, 8}, {8, 10, -1}}},
        {"abc", 3, {{0, 3, -1}}},  // exactly full
        // anywhere when one word alone is too wide; at least one character a line
        {"abcdefgh", 5, {{0, 5, 5}, {5, 8, -1}}},
        {"ab", 1, {{0, 1, 1}, {1, 2, -1}}},
        // a Big5 pair is one character, two units wide, never split
        {"a\xA4\x40" "b", 3, {{0, 3, 3}, {3, 4, -1}}},
        {"a\xA4\x40" "b", 2, {{0, 1, 1}, {1, 3, 3}, {3, 4, -1}}},
        {"\xA4\x40", 1, {{0, 2, -1}}},
        {"\xA4\x40\xA4\x41", 3, {{0, 2, 2}, {2, 4, -1}}},
        {"\xA4\x40 b", 3, {{0, 3, 3}, {3, 4, -1}}},
        {"\xA4\xA4\xA4", 2, {{0, 2, 2}, {2, 3, -1}}},  // the trail may itself look like a lead
        // the ends of the lead and trail ranges: a pair stays whole even in a view one unit wide
        {"\x81\x40", 1, {{0, 2, -1}}},
        {"\xFE\x7E", 1, {{0, 2, -1}}},
        {"\xA4\xA1", 1, {{0, 2, -1}}},
        {"\xA4\xFE", 1, {{0, 2, -1}}},
        {"\x80\x40", 1, {{0, 1, 1}, {1, 2, -1}}},  // just outside them: single bytes
        {"\xFF\x40", 1, {{0, 1, 1}, {1, 2, -1}}},
        {"\xA4\x3F", 1, {{0, 1, 1}, {1, 2, -1}}},
        {"\xA4\x7F", 1, {{0, 1, 1}, {1, 2, -1}}},
        {"\xA4\xA0", 1, {{0, 1, 1}, {1, 2, -1}}},
        {"\xA4\xFF", 1, {{0, 1, 1}, {1, 2, -1}}},
        {"\xA4\x30\x31", 1, {{0, 1, 1}, {1, 2, 2}, {2, 3, -1}}},
        {"ab\xA4", 2, {{0, 2, 2}, {2, 3, -1}}},  // a lead at the end of the text
        {"\xA4\r\nx", 1, {{0, 1, 3}, {3, 4, -1}}},  // a lead before a break
    };
    FixedPitchMeasure measure;
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" width ", row.width));
        LaidOut doc(&measure, row.width, row.text);
        EXPECT_EQ(AllLines(doc), row.lines);
        for (Pos i = 0; i < static_cast<Pos>(row.lines.size()); ++i) {
            const Expected& e = row.lines[static_cast<std::size_t>(i)];
            EXPECT_EQ(doc.LineText(i), row.text.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end - e.start)));
        }
    }
}

// By number and by position: the line that holds a position, and from it the lines before and after.
TEST(Document, LineFromPositionAndLineAtFindTheLineHoldingIt) {
    struct Row {
        std::string text;
        int width;
        Pos position;
        Pos line;
    };
    const std::vector<Row> rows = {
        {"ab\r\ncd", 20, 0, 0},  {"ab\r\ncd", 20, 2, 0},  // its break belongs to it
        {"ab\r\ncd", 20, 3, 0},  {"ab\r\ncd", 20, 4, 1},  {"ab\r\ncd", 20, 6, 1},
        {"ab\r\ncd", 20, 99, 1},  // clamped to the end
        {"ab\r\ncd", 20, -5, 0}, {"ab\n", 20, 3, 1},  // the empty last line
        {"abc def", 4, 3, 0},    {"abc def", 4, 4, 1},  // a wrapped line starts where the last ended
        {"", 20, 0, 0},          {"", 20, 3, 0},
        {"a\r\rb", 20, 2, 1},  {"a\r\rb", 20, 3, 2},  // an empty line between two lone CRs
        {"ab\r\n", 20, 3, 0},  {"ab\r\n", 20, 4, 1},
        {std::string(200, 'a'), 1, 150, 150}, {std::string(200, 'a'), 3, 199, 66},  // far into one paragraph
    };
    FixedPitchMeasure measure;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" position ", row.position));
        LaidOut doc(&measure, row.width, row.text);
        const std::vector<Expected> lines = AllLines(doc);
        const auto at = [&](Pos i) { return lines[static_cast<std::size_t>(i)]; };
        LaidOut byPosition(&measure, row.width, row.text);  // asked by position first, with nothing laid out yet
        const LineSpan span = byPosition.LineAt(row.position);
        EXPECT_EQ(Of(span), at(row.line));
        EXPECT_EQ(Of(byPosition.PreviousLine(span)), row.line > 0 ? std::optional<Expected>(at(row.line - 1)) : std::nullopt);
        EXPECT_EQ(Of(byPosition.NextLine(span)),
                  row.line + 1 < static_cast<Pos>(lines.size()) ? std::optional<Expected>(at(row.line + 1)) : std::nullopt);
        EXPECT_EQ(doc.LineFromPosition(row.position), row.line);
        EXPECT_NO_THROW(byPosition.Check());
    }
}

TEST(Document, ReplaceLineReplacesItsCharactersAndNotItsBreak) {
    struct Row {
        std::string text;
        int width;
        Pos line;
        std::string replacement;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"ab\r\ncd", 20, 0, "X", "X\r\ncd"},
        {"ab\r\ncd", 20, 1, "Y\r\n", "ab\r\nY\r\n"},
        {"ab\r\n", 20, 1, "c\r\n", "ab\r\nc\r\n"},  // the empty last line
        {"ab\ncd", 20, 0, "", "\ncd"},
        {"abc def", 4, 1, "Z", "abc Z"},  // a displayed line, not the paragraph
        {"ABCDEFG", 20, 0, "AB\r\n", "AB\r\n"},
        // nothing when the line is negative or missing
        {"ab\r\ncd", 20, -1, "X", "ab\r\ncd"},
        {"ab\r\ncd", 20, INT64_MIN, "X", "ab\r\ncd"},
        {"ab\r\ncd", 20, 2, "X", "ab\r\ncd"},
        {"ab\r\ncd", 20, INT64_MAX, "X", "ab\r\ncd"},
        {"", 20, 1, "X", ""},
    };
    FixedPitchMeasure measure;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" line ", row.line));
        LaidOut doc(&measure, row.width, row.text);
        doc.SetSelStart(0);
        doc.SetSelLength(1);
        doc.SetSelColour(clRed);
        const std::vector<testutil::ColourRun> colours = testutil::ColourRuns(doc);
        doc.ReplaceLine(row.line, row.replacement);
        EXPECT_EQ(Visible(doc.Text()), Visible(row.expected));
        if (row.expected == row.text) {
            EXPECT_EQ(testutil::ColourRuns(doc), colours);
        }
    }
}

TEST(Document, SelectionIsClampedToTheText) {
    struct Row {
        Pos start, length;
        Pos selStart, selLength;
    };
    const std::vector<Row> rows = {
        {0, 2, 0, 2},     {2, 10, 2, 2},  {2, -3, 2, 0},    {-1, 1, 0, 1},        {10, 1, 4, 0},
        {4, 1, 4, 0},     {0, INT64_MAX, 0, 4},             {INT64_MIN, 2, 0, 2}, {0, INT64_MIN, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Str("start ", row.start, " length ", row.length));
        RichDocument doc;
        doc.SetText("abcd");
        doc.SetSelStart(row.start);
        doc.SetSelLength(row.length);
        EXPECT_EQ(doc.SelStart(), row.selStart);
        EXPECT_EQ(doc.SelLength(), row.selLength);
        doc.SetSelColour(clBlue);
        std::string coloured;
        for (Pos p = 0; p < doc.Length(); ++p) coloured += doc.ColourAt(p) == clBlue ? 'B' : '.';
        EXPECT_EQ(coloured, std::string(static_cast<std::size_t>(row.selStart), '.') + std::string(static_cast<std::size_t>(row.selLength), 'B') +
                                std::string(static_cast<std::size_t>(4 - row.selStart - row.selLength), '.'));
    }
    RichDocument doc;
    doc.SetText("abcd");
    doc.SetSelStart(1);
    doc.SetSelLength(2);
    doc.SetSelStart(3);  // a new start empties the selection
    EXPECT_EQ(doc.SelLength(), 0);
}

// Colours as one letter a byte: '.' the default, 'B' blue, 'R' red.
std::string Letters(const RichDocument& doc) {
    std::string out;
    for (Pos p = 0; p < doc.Length(); ++p) {
        const TColor c = doc.ColourAt(p);
        out += c == doc.DefaultColour() ? '.' : c == clBlue ? 'B' : c == clRed ? 'R' : '?';
    }
    return out;
}

TEST(Document, NewTextTakesTheColourAtTheInsertionPoint) {
    struct Row {
        Pos at, removed;
        std::string text;
        std::string colours;
    };
    // Starting from "abcdef" coloured "BB.RR.".
    const std::vector<Row> rows = {
        {0, 0, "x", "BBB.RR."},    // at the start: the first byte's colour
        {1, 0, "x", "BBB.RR."},    // otherwise the byte before
        {3, 0, "xy", "BB...RR."},
        {4, 0, "x", "BB.RRR."},
        {6, 0, "x", "BB.RR.."},    // at the end
        {0, 2, "x", "..RR."},      // replacing the start: the first byte kept after it
        {0, 3, "xy", "RRRR."},
        {3, 2, "xyz", "BB....."},
        {0, 6, "xy", ".."},        // nothing left to take a colour from
        {1, 3, "", "BR."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Str("replace ", row.removed, " at ", row.at, " by \"", row.text, '"'));
        RichDocument doc;
        doc.SetText("abcdef");
        doc.SetSelStart(0);
        doc.SetSelLength(2);
        doc.SetSelColour(clBlue);
        doc.SetSelStart(3);
        doc.SetSelLength(2);
        doc.SetSelColour(clRed);
        doc.Replace(row.at, row.removed, row.text);
        EXPECT_EQ(Letters(doc), row.colours);
    }
    RichDocument empty;
    empty.Insert(0, "xy");
    EXPECT_EQ(Letters(empty), "..");
    RichDocument reset;
    reset.SetText("ab");
    reset.SetSelStart(0);
    reset.SetSelLength(2);
    reset.SetSelColour(clRed);
    reset.SetText("abc");  // a new text is all in the default colour
    EXPECT_EQ(Letters(reset), "...");
}

// The bulk colouring gives what the one-at-a-time operations give: colours and selection.
TEST(Document, ColourEveryEqualsSelectingAndColouringEachPosition) {
    struct Row {
        std::string text;
        Pos stride, last;
    };
    const std::vector<Row> rows = {
        {"AB\r\nCD\r\nEF\r\nG\r\n", 4, 15},
        {"AB\r\nCD\r\nEF\r\nGH\r\n\r\n", 4, 18},  // the last step lands on the end of the text
        {"ABC", 1, 3},
        {"ABC", 3, 2},
        {"ABCDEFG", 100, 7},
        {"ABCDEFG", 2147483646, 7},
        {"", 1, 0},
        {"ABCDEFG", 3, 4},  // stops short of the end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" stride ", row.stride, " last ", row.last));
        RichDocument bulk, single;
        for (RichDocument* doc : {&bulk, &single}) {
            doc->SetText(row.text);
            doc->SetSelStart(1);
            doc->SetSelLength(2);
            doc->SetSelColour(clRed);  // colours already there are painted over only where hit
        }
        bulk.ColourEvery(row.stride, row.last, clBlue);
        for (Pos p = 0; p <= row.last; p += row.stride) {
            single.SetSelStart(p);
            single.SetSelLength(1);
            single.SetSelColour(clBlue);
        }
        EXPECT_EQ(Letters(bulk), Letters(single));
        EXPECT_EQ(bulk.SelStart(), single.SelStart());
        EXPECT_EQ(bulk.SelLength(), single.SelLength());
    }
}

// An edit must forget every laid-out line whose break decision looked at the edited bytes, however
// far back that line starts; afterwards every line is as a fresh layout of the new text has it.
TEST(Document, EditsLeaveLinesAsAFreshLayoutWould) {
    struct Row {
        const char* why;
        std::string text;
        int width;
        bool wideW;
        Pos at, removed;
        std::string insert;
    };
    const std::vector<Row> rows = {
        {"a lone CR joins an LF typed after it", "ab\rcd", 20, false, 3, 0, "\n"},
        {"a CR LF loses its LF", "ab\r\ncd", 20, false, 3, 1, ""},
        {"a shorter first word moves up", "aaaa bb cc", 5, false, 0, 4, "a"},
        {"a longer word pushes down", "a bb cc", 5, false, 0, 1, "aaaa"},
        {"a Big5 pair completed by its trail", "ab\xA4 cd", 3, false, 3, 1, "\x40"},
        {"a Big5 pair broken by a new byte", "ab\xA4\x40 cd", 3, false, 3, 0, "x"},
        // The line that broke after its space because a double-byte character did not fit; the
        // character then starts the line after next, yet the first line's decision looked at it.
        {"a double-byte character two lines on is removed", " bcd\xA4\x40", 4, false, 4, 2, ""},
        {"a double-byte character two lines on becomes a break", " bcd\xA4\x40xy", 4, false, 4, 2, "\n"},
        {"a wide character two lines on is removed", " bcW", 4, true, 3, 1, ""},
        {"a wide character two lines on becomes a break", " bcWxy", 4, true, 3, 1, "\r\n"},
        // A lone lead byte is narrower than the pair it was part of: losing the trail lets it fit.
        {"a wide double-byte character two lines on loses its trail", " bc\xA4\x40", 4, true, 4, 1, ""},
        {"a wide double-byte character two lines on has its trail replaced", " bc\xA4\x40", 4, true, 4, 1, "\r"},
        // One paragraph of hundreds of lines, whose line starts are remembered along the way.
        {"a long paragraph: a longer first word shifts every line", Repeat("ab ", 300), 5, false, 0, 0, "x"},
        {"a long paragraph: a break in its middle", Repeat("ab ", 300), 5, false, 450, 0, "\n"},
        {"a long paragraph: its middle removed", Repeat("ab ", 300), 5, false, 200, 400, ""},
        {"a long paragraph: its end joined to the next", Repeat("ab ", 300) + "\r\n" + Repeat("cd ", 100), 5, false, 900, 2, ""},
        {"a long paragraph of chunk breaks: one break removed", Repeat("abcdefg\r\n", 60), 3, false, 300, 2, ""},
        // Line 63's decision looked at the first byte of line 64, whose start is remembered.
        {"a long paragraph: a break where its 64th line started", std::string(200, 'a'), 1, false, 64, 1, "\n"},
        {"a long paragraph: a byte typed where its 128th line started", Repeat("ab ", 100), 3, false, 384, 0, "x"},
    };
    FixedPitchMeasure fixed;
    Wide wide;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const Measure* measure = row.wideW ? static_cast<const Measure*>(&wide) : &fixed;
        LaidOut doc(measure, row.width, row.text);
        AllLines(doc);  // every line laid out before the edit, by number and by position
        for (Pos p = 0; p <= doc.Length(); ++p) doc.LineAt(p);
        doc.Replace(row.at, row.removed, row.insert);
        EXPECT_NO_THROW(doc.Check());
        LaidOut fresh(measure, row.width, doc.Text());
        EXPECT_EQ(AllLines(doc), AllLines(fresh)) << "text now \"" << Visible(doc.Text()) << '"';
        // By position: forward first, which meets what the edit left of the remembered lines;
        // then from the far end back, in a new order.
        for (Pos p = 0; p <= doc.Length(); ++p) ASSERT_EQ(Of(doc.LineAt(p)), Of(fresh.LineAt(p))) << "at " << p;
        for (Pos p = doc.Length(); p >= 0; --p) ASSERT_EQ(Of(doc.LineAt(p)), Of(fresh.LineAt(p))) << "at " << p;
        EXPECT_NO_THROW(doc.Check());
    }
}

// ---- texts given whole: copied, shared, described as chunks ----

SharedText Share(const std::string& bytes) {
    auto owner = std::make_shared<const std::string>(bytes);
    return {std::string_view(*owner), owner};
}

// Characters shown at one position that the text does not hold (an input method's pre-edit) are
// laid out as the same characters typed there would be: the oracle is the text with them typed.
// Each is one unit wide ('!' in the oracle); the lines are compared from the line that holds the
// position, through it and two lines past it, and so are the characters' places.
TEST(Document, ARunShownAtAPositionWrapsAsTheSameCharactersTypedThere) {
    const std::vector<std::string> texts = {
        "", "abc", "abc def ghi", "ab\r\ncd ef", "\xA4\x40\xA4\x41\xA4\x42 \xA4\x43", "a b c d e f", "abcdefgh", "ab  \ncd\r",
        "\xA4\x40" "x \xA4 y",
    };
    FixedPitchMeasure measure;
    for (const std::string& text : texts) {
        for (int width = 1; width <= 7; ++width) {
            LaidOut doc(&measure, width, text);
            for (Pos at = 0; at <= doc.Length(); at = at < doc.Length() ? doc.CharacterStart(at + 1) == at ? at + 2 : doc.CharacterStart(at + 1) : at + 1) {
                if (InsideBreak(TextReader(doc.Pieces()), at, doc.Length())) continue;
                for (int count = 1; count <= 4; ++count) {
                    SCOPED_TRACE(Str('"', Visible(text), "\" width ", width, " at ", at, " count ", count));
                    const std::vector<int> widths(static_cast<std::size_t>(count), 1);
                    std::string typed = text;
                    typed.insert(static_cast<std::size_t>(at), std::string(static_cast<std::size_t>(count), '!'));  // no trail byte: it pairs with nothing
                    LaidOut oracle(&measure, width, typed);
                    const auto mapped = [&](Pos p, int shown) { return p < 0 ? p : p < at ? p : p == at ? at + shown : p + count; };
                    ShownRun run{at, &widths, 0, 0};
                    LineSpan line = doc.LayOutWith(run, doc.LineAt(at).start);
                    std::optional<LineSpan> expected = oracle.NextLine(LineSpan{0, 0, line.start});
                    int first = 0;
                    for (int past = 0; past < 3 && expected; ) {
                        ShownRun again{at, &widths, first, 0};
                        const LineGeometry geometry = doc.GeometryWith(again, line);
                        const int stop = run.stop;
                        EXPECT_EQ(again.stop, stop);
                        ASSERT_EQ(Of(LineSpan{mapped(line.start, first), mapped(line.end, stop), mapped(line.next, stop)}), Of(*expected));
                        const LineGeometry want = oracle.Geometry(*expected);
                        ASSERT_EQ(geometry.chars.size(), want.chars.size());
                        for (std::size_t i = 0; i < want.chars.size(); ++i) {
                            EXPECT_EQ(geometry.chars[i].x, want.chars[i].x) << i;
                            EXPECT_EQ(geometry.chars[i].length == 0, want.chars[i].at >= at && want.chars[i].at < at + count) << i;
                        }
                        if (line.start > at) ++past;
                        if (line.next < 0) break;
                        first = line.next == at ? stop : 0;
                        run = ShownRun{at, &widths, first, 0};
                        line = doc.LayOutWith(run, line.next);
                        expected = oracle.NextLine(*expected);
                    }
                }
            }
        }
    }
}

// At a block cut the run starts the line after the cut, as the caret there does.
TEST(Document, ARunAtABlockCutStartsTheLineAfterIt) {
    FixedPitchMeasure measure;
    LaidOut doc(&measure, 100, std::string(40, 'a'));
    doc.SetBlockSize(16);
    const LineSpan before = doc.LineAt(31);
    ASSERT_EQ(before.next, 32);
    const std::vector<int> widths = {1, 1};
    ShownRun run{32, &widths, 0, 0};
    EXPECT_EQ(Of(doc.LayOutWith(run, before.start)), Of(before));
    ShownRun after{32, &widths, 0, 0};
    const LineSpan line = doc.LayOutWith(after, 32);
    EXPECT_EQ(Of(line), (Expected{32, 40, -1}));
    EXPECT_EQ(after.stop, 2);
    EXPECT_EQ(doc.GeometryWith(after, line).chars.size(), 10u);
}

TEST(Document, KeepsASharedTextWithoutACopyForAsLongAsItShowsIt) {
    RichDocument doc;
    std::weak_ptr<const void> watch;
    const char* bytes = nullptr;
    {
        const SharedText shared = Share("abc\r\ndef");
        watch = shared.owner;
        bytes = shared.bytes.data();
        doc.SetText(shared);
    }
    ASSERT_FALSE(watch.expired()) << "the document let go of the bytes it shows";
    EXPECT_EQ(doc.Text(), "abc\r\ndef");
    ASSERT_EQ(doc.Pieces().PieceCount(), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(doc.Pieces().PieceAt(0).base), bytes) << "a shared text was copied";
    doc.Insert(3, "X");  // an edit keeps what is left of them
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(doc.Text(), "abcX\r\ndef");
    doc.Clear();  // a cleared view keeps no file alive
    EXPECT_TRUE(watch.expired());

    {
        const SharedText shared = Share("ABCDEFG");
        watch = shared.owner;
        doc.SetText(ChunkText{shared, 2, 4});
    }
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(doc.Text(), "AB\r\nCD\r\nEF\r\nG\r\n");
    doc.SetText("new");
    EXPECT_TRUE(watch.expired());

    // A plain text is copied: the caller's buffer may change after.
    std::string buffer = "abc";
    doc.SetText(buffer);
    buffer = "xyz";
    EXPECT_EQ(doc.Text(), "abc");
}

TEST(Document, AChunkTextReadsAsItsChunksWrittenOut) {
    struct Row {
        std::string source;
        Pos width, count;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"ABCDEFG", 2, 4, "AB\r\nCD\r\nEF\r\nG\r\n"},
        {"ABCDEFGH", 2, 5, "AB\r\nCD\r\nEF\r\nGH\r\n\r\n"},  // whole chunks, then an empty one
        {"ABCD", 2, 1, "AB\r\n"},                          // fewer chunks than the source has
        {"ABC", 2, 6, "AB\r\nC\r\n\r\n\r\n\r\n\r\n"},      // empty ones far past its end
        {"ABC", 5, 1, "ABC\r\n"},                          // one chunk the end cuts short
        {"AB\r\nCD", 2, 4, "AB\r\n\r\n\r\nCD\r\n\r\n"},    // the source's breaks are bytes of the chunks
        {"A\rB\nC", 2, 3, "A\r\r\nB\n\r\nC\r\n"},
        {std::string("A\0B", 3), 1, 3, std::string("A\r\n\0\r\nB\r\n", 9)},
        {"\xA4\x40\xA4\x41", 3, 2, "\xA4\x40\xA4\r\n\x41\r\n"},
        {"", 2, 3, "\r\n\r\n\r\n"},
        {"ABC", 0, 2, "\r\n\r\n"},   // no width: nothing but breaks
        {"ABC", -1, 2, "\r\n\r\n"},
        {"ABC", 2, 0, ""},
    };
    FixedPitchMeasure measure;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.source), "\" by ", row.width, ", ", row.count, " chunks"));
        const ChunkText chunks{Share(row.source), row.width, row.count};
        EXPECT_EQ(Visible(chunks.ToString()), Visible(row.text));
        EXPECT_EQ(chunks.Length(), static_cast<Pos>(row.text.size()));
        RichDocument doc, plain;
        for (RichDocument* d : {&doc, &plain}) d->SetLayout(&measure, 3);
        doc.SetText(chunks);
        plain.SetText(row.text);
        ASSERT_EQ(Visible(doc.Text()), Visible(row.text));
        EXPECT_NO_THROW(doc.Check());
        // Every stretch of it, which may start and end inside a chunk, its break or a piece.
        const auto length = static_cast<Pos>(row.text.size());
        for (Pos from = 0; from <= length; ++from) {
            if (from < length) {
                EXPECT_EQ(doc.ByteAt(from), static_cast<unsigned char>(row.text[static_cast<std::size_t>(from)])) << from;
            }
            for (Pos n = 0; from + n <= length; ++n) {
                ASSERT_EQ(doc.TextRange(from, n), row.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(n))) << from << '+' << n;
            }
        }
        EXPECT_EQ(AllLines(doc), AllLines(plain));
    }
}

// Edits anywhere in a chunk run, its breaks and the pieces after it, on
// "ABC\r\nDEF\r\nGHI\r\nJ\r\n": whole chunks [0, 15), the short one [15, 16), its break [16, 18).
TEST(Document, EditsCutAChunkRunAnywhere) {
    struct Row {
        const char* where;
        Pos at, removed;
        std::string insert;
    };
    const std::vector<Row> rows = {
        {"inside a chunk", 1, 1, "x"},
        {"a chunk's CR alone, leaving a lone LF", 3, 1, ""},
        {"between a chunk's CR and LF", 4, 0, "y"},
        {"a chunk's LF alone", 4, 1, ""},
        {"across a break into the next chunk", 2, 5, ""},
        {"at the start", 0, 0, "s"},
        {"at the end", 18, 0, "e"},
        {"the short chunk and its break", 15, 3, ""},
        {"from the run into the short chunk", 13, 4, "zz"},
        {"the whole run", 0, 15, "R"},
        {"everything", 0, 18, "all"},
        {"the last byte of the run", 14, 1, ""},
    };
    const std::string original = "ABC\r\nDEF\r\nGHI\r\nJ\r\n";
    FixedPitchMeasure measure;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        RichDocument doc;
        doc.SetLayout(&measure, 2);
        doc.SetText(ChunkText{Share("ABCDEFGHIJ"), 3, 4});
        ASSERT_EQ(doc.Text(), original);
        AllLines(doc);
        doc.Replace(row.at, row.removed, row.insert);
        std::string expected = original;
        expected.replace(static_cast<std::size_t>(row.at), static_cast<std::size_t>(row.removed), row.insert);
        EXPECT_EQ(Visible(doc.Text()), Visible(expected));
        EXPECT_NO_THROW(doc.Check());
        for (Pos from = 0; from < static_cast<Pos>(expected.size()); ++from) {
            ASSERT_EQ(doc.TextRange(from, 3), expected.substr(static_cast<std::size_t>(from), 3)) << "from " << from;
        }
        LaidOut fresh(&measure, 2, expected);
        EXPECT_EQ(AllLines(doc), AllLines(fresh));
    }
}

// Points coloured on a chunk run (one stride over the whole text) stay on their bytes when an edit
// cuts the run, when a second stride is painted over the first, and when bytes around them go.
TEST(Document, ColouredPointsStayOnTheirBytesAcrossCutsAndEdits) {
    RichDocument doc;
    doc.SetText(ChunkText{Share("ABCDEFGHIJ"), 3, 4});  // "ABC\r\nDEF\r\nGHI\r\nJ\r\n"
    std::string text = doc.Text();
    struct Step {
        const char* what;
        std::function<void()> apply;
        std::string colours;
    };
    const auto edit = [&](Pos at, Pos removed, const std::string& insert) {
        doc.Replace(at, removed, insert);
        text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), insert);
    };
    const std::vector<Step> steps = {
        {"every fifth blue", [&] { doc.ColourEvery(5, doc.Length(), clBlue); }, "B....B....B....B.."},
        {"two bytes typed inside a chunk", [&] { edit(7, 0, "xy"); }, "B....B......B....B.."},
        {"every fourth red over them", [&] { doc.ColourEvery(4, doc.Length(), clRed); }, "R...RB..R...R...RB.."},
        {"four bytes erased", [&] { edit(3, 4, ""); }, "R...R...R...RB.."},
        {"typed at the start: the first byte's colour", [&] { edit(0, 0, "s"); }, "RR...R...R...RB.."},
        {"a selection coloured blue", [&] {
             doc.SetSelStart(2);
             doc.SetSelLength(3);
             doc.SetSelColour(clBlue);
         },
         "RRBBBR...R...RB.."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        EXPECT_EQ(Visible(doc.Text()), Visible(text));
        EXPECT_EQ(Letters(doc), step.colours);
        EXPECT_NO_THROW(doc.Check());
    }
}

// ---- the piece table itself ----

// A piece table over pieces of the given buffers, which the caller keeps alive.
struct PieceShape {
    const std::string* buffer;  // null: no buffer, for CR LF over and over
    Pos chunk, offset, length;  // chunk: -1 for the buffer's bytes, else the chunks' width
};

PieceTable TableOf(const std::vector<PieceShape>& shapes) {
    std::vector<Piece> pieces;
    for (const PieceShape& s : shapes) {
        pieces.push_back(Piece{.base = s.buffer ? reinterpret_cast<const unsigned char*>(s.buffer->data()) : nullptr,
                               .kind = s.chunk < 0 ? PieceKind::Bytes : PieceKind::Chunks,
                               .chunkWidth = std::max<Pos>(s.chunk, 0),
                               .offset = s.offset,
                               .length = s.length});
    }
    PieceTable table;
    table.Reset(std::move(pieces), nullptr);
    return table;
}

std::string TextOf(const PieceTable& table) {
    std::string out(static_cast<std::size_t>(table.Length()), '\0');
    table.CopyOut(0, table.Length(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

TEST(PieceTable, FindsTheLastBreakBeforeAPositionAcrossPieces) {
    const std::string ab = "ab\r\ncd", chunked = "ABCD", breaks = "A\rB\nC", x = "x", run = "x\ryyyzzzwww";
    struct Row {
        const char* what;
        std::vector<PieceShape> pieces;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"CR at a piece's end, LF at the next one's start", {{&ab, -1, 0, 3}, {&ab, -1, 3, 3}}, "ab\r\ncd"},
        {"a chunk run cut between a chunk's CR and LF", {{&chunked, 2, 0, 3}, {&chunked, 2, 3, 5}}, "AB\r\nCD\r\n"},
        {"CR LF over and over, cut in the middle of a pair", {{&x, -1, 0, 1}, {nullptr, 0, 1, 3}, {&x, -1, 0, 1}}, "x\n\r\nx"},
        {"chunks holding breaks of their own", {{&breaks, 2, 0, 8}, {&breaks, -1, 4, 1}, {nullptr, 0, 0, 2}}, "A\r\r\nB\n\r\nC\r\n"},
        {"one-byte pieces", {{&ab, -1, 2, 1}, {&ab, -1, 3, 1}, {&ab, -1, 2, 1}, {&ab, -1, 2, 1}, {&ab, -1, 0, 1}, {&ab, -1, 3, 1}},
         "\r\n\r\ra\n"},
        {"the break three pieces back", {{&run, -1, 0, 5}, {&run, -1, 5, 3}, {&run, -1, 8, 3}}, "x\ryyyzzzwww"},
        {"no break at all", {{&run, -1, 2, 3}, {&run, -1, 5, 6}}, "yyyzzzwww"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PieceTable table = TableOf(row.pieces);
        ASSERT_EQ(Visible(TextOf(table)), Visible(row.text));
        EXPECT_NO_THROW(table.Check());
        for (Pos from = -1; from <= table.Length() + 1; ++from) {
            for (Pos to = from; to <= table.Length() + 1; ++to) {
                EXPECT_EQ(table.LastBreakIn(from, to), testutil::LastBreakInText(row.text, from, to)) << "in [" << from << ", " << to << ")";
            }
        }
    }
}

// Two rounds of points in one colour: the second may go on from the first (as a colouring loop
// resumed does), repeat it, or fall between its points or beyond them.
TEST(PieceTable, PaintsPointsAcrossPieces) {
    const std::string bytes = "abcdefghij", chunked = "ABCDEFGH";
    // "abc" "ABC\r\nDEF\r\n" "\r\n\r\n" "defghij": a plain piece, a chunk run, CR LF pairs, a plain piece.
    const std::vector<PieceShape> layout = {{&bytes, -1, 0, 3}, {&chunked, 3, 0, 10}, {nullptr, 0, 0, 4}, {&bytes, -1, 3, 7}};
    struct Paint {
        Pos from, to, stride;
    };
    struct Row {
        const char* what;
        Paint first, second;
    };
    const std::vector<Row> rows = {
        {"every position", {0, 24, 1}, {0, 24, 1}},
        {"every second, twice", {0, 24, 2}, {0, 24, 2}},
        {"every fifth, then the same points resumed", {0, 10, 5}, {10, 24, 5}},
        {"every third from 1, then again from the middle", {1, 23, 3}, {10, 23, 3}},
        {"every fourth, then every fourth between them", {0, 24, 4}, {2, 24, 4}},
        {"the same stride with a gap between the rounds", {0, 8, 2}, {16, 24, 2}},
        {"the same stride before the first round", {12, 24, 3}, {0, 6, 3}},
        {"two strides", {0, 24, 3}, {0, 24, 5}},
        {"one point, then a stride over it", {5, 6, 2}, {1, 24, 4}},
        {"a stride longer than the text", {3, 13, 10}, {0, 24, 100}},
        {"to past the end", {12, 24, 7}, {0, 99, 6}},
        {"from before the start keeps its step", {-5, 24, 3}, {-1, 10, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PieceTable table = TableOf(layout);
        ASSERT_EQ(table.Length(), 24);
        table.Paint(row.first.from, row.first.to, row.first.stride, 1);
        table.Paint(row.second.from, row.second.to, row.second.stride, 1);
        EXPECT_NO_THROW(table.Check());
        const auto hit = [](const Paint& paint, Pos p) { return p >= paint.from && p < paint.to && (p - paint.from) % paint.stride == 0; };
        std::string got, want;
        for (Pos p = 0; p < 24; ++p) {
            got += table.ColourAt(p) == 1 ? '1' : '.';
            want += hit(row.first, p) || hit(row.second, p) ? '1' : '.';
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(Visible(TextOf(table)), Visible("abcABC\r\nDEF\r\n\r\n\r\ndefghij"));
    }
}

TEST(PieceTable, TypingOnGrowsThePieceTypedLast) {
    RichDocument doc;
    doc.SetText("abc");
    for (const auto& [at, byte] : std::vector<std::pair<Pos, const char*>>{{1, "x"}, {2, "y"}, {3, "z"}}) doc.Insert(at, byte);
    EXPECT_EQ(doc.Text(), "axyzbc");
    EXPECT_EQ(doc.Pieces().PieceCount(), 3u) << "typing on made a piece a keystroke";

    // Typed next in the add buffer but not next in the text: a piece of its own.
    doc.Insert(0, "q");  // "qaxyzbc"
    doc.Insert(5, "w");  // after "xyz", whose bytes "q" now follows in the buffer
    EXPECT_EQ(doc.Text(), "qaxyzwbc");
    doc.Erase(4, 2);     // "qaxybc": the typed piece shortened
    doc.Insert(4, "v");  // after "xy", whose bytes are no longer the last typed
    EXPECT_EQ(doc.Text(), "qaxyvbc");
    EXPECT_NO_THROW(doc.Check());

    // A long run of keystrokes, well past one block of the add buffer.
    RichDocument typed;
    typed.SetText("<>");
    std::string keys;
    for (int i = 0; i < 100000; ++i) {
        const std::string byte(1, static_cast<char>('a' + i % 26));
        typed.Insert(1 + i, byte);
        keys += byte;
    }
    EXPECT_EQ(typed.Text(), "<" + keys + ">");
    EXPECT_LE(typed.Pieces().PieceCount(), 4u);  // "<", the typed run (in two blocks at most), ">"
    EXPECT_NO_THROW(typed.Check());
}

// Two pieces join only when the longer first one reads, byte and colour, as the two in turn do;
// and the pairs that typing, undo and a cut run make do join.
TEST(PieceTable, PiecesJoinOnlyWhenTheLongerOneReadsAsBoth) {
    static const std::string buffer = "abcdefghijklmnopqrstuvwxyz";
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    const Piece bytes{.base = b, .offset = 2, .length = 4, .colour = 1};
    const Piece chunks{.base = b, .kind = PieceKind::Chunks, .chunkWidth = 3, .offset = 1, .length = 7, .colour = 1};
    const auto after = [](Piece p, Pos length) {  // the piece that goes on where p ends, in the same run
        p.offset += p.length;
        p.length = length;
        return p;
    };
    const auto with = [](Piece p, const std::function<void(Piece&)>& change) {
        change(p);
        return p;
    };
    struct Row {
        const char* what;
        Piece first, next;
        bool joins;
    };
    const std::vector<Row> rows = {
        {"typed bytes after typed bytes", bytes, Piece{.base = b + 6, .length = 3, .colour = 1}, true},
        {"a cut run of bytes", bytes, after(bytes, 5), true},
        {"a cut chunk run", chunks, after(chunks, 9), true},
        {"a cut run with points", with(bytes, [](Piece& p) { p.markStride = 2, p.markFrom = 2, p.markTo = 20, p.markColour = 3; }),
         with(after(bytes, 5), [](Piece& p) { p.markStride = 2, p.markFrom = 2, p.markTo = 20, p.markColour = 3; }), true},
        {"bytes not next in memory", bytes, Piece{.base = b + 7, .length = 3, .colour = 1}, false},
        {"bytes of another colour", bytes, with(after(bytes, 5), [](Piece& p) { p.colour = 2; }), false},
        {"points on the next only", bytes, with(after(bytes, 5), [](Piece& p) { p.markStride = 2, p.markFrom = 6, p.markTo = 9, p.markColour = 3; }), false},
        {"chunks of another width", chunks, with(after(chunks, 9), [](Piece& p) { p.chunkWidth = 4; }), false},
        {"chunks next in memory but not in the run", chunks, Piece{.base = b + 9, .length = 3, .colour = 1}, false},
        {"a gap in the run", chunks, with(after(chunks, 9), [](Piece& p) { p.offset += 1; }), false},
    };
    const auto read = [](const std::vector<Piece>& pieces) {
        std::string out;
        for (const Piece& p : pieces)
            for (Pos v = p.offset; v < p.offset + p.length; ++v) out += Str(p.At(v), '/', int{p.ColourAt(v)}, ' ');
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.first.CanJoin(row.next), row.joins);
        Piece joined = row.first;
        joined.length += row.next.length;
        EXPECT_EQ(read({joined}) == read({row.first, row.next}), row.joins) << "the row does not show what it is about";
    }
}

// A snapshot (what a copy to the clipboard holds) shares the table's nodes: whatever either table
// does next, an edit in or across the snapshot's range, a deletion of everything, colours painted
// over it, a new text, each reads on as it was.
TEST(PieceTable, ASnapshotReadsAsItWasWhateverEitherTableDoesNext) {
    const std::string file = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The text as one letter a byte, then its colours as digits.
    const auto read = [](const PieceTable& table) {
        std::string colours;
        for (Pos p = 0; p < table.Length(); ++p) colours += static_cast<char>('0' + table.ColourAt(p));
        return TextOf(table) + "|" + colours;
    };
    // Many pieces: one-byte edits all over, points painted across them, a typed run.
    const auto source = [&file] {
        PieceTable table;
        table.Reset({Piece{.base = reinterpret_cast<const unsigned char*>(file.data()), .length = static_cast<Pos>(file.size())}}, nullptr);
        for (Pos at = 1; at < 36; at += 3) table.Replace(at, 1, "X", 2);
        table.Paint(0, 36, 4, 1);
        table.Replace(20, 0, "typed", 3);
        return table;
    };
    struct Row {
        const char* what;
        Pos at, count;                       // the snapshot's range
        std::function<void(PieceTable&)> edit;
        bool editSnapshot;                   // the snapshot edited, not the table
    };
    const std::vector<Row> rows = {
        {"a byte typed inside the range", 5, 20, [](PieceTable& t) { t.Replace(10, 0, "!", 4); }, false},
        {"the range's bytes replaced", 5, 20, [](PieceTable& t) { t.Replace(3, 25, "new", 4); }, false},
        {"everything deleted", 0, 41, [](PieceTable& t) { t.Replace(0, t.Length(), "", 0); }, false},
        {"colours painted over the range", 7, 13, [](PieceTable& t) { t.Paint(0, t.Length(), 1, 5); }, false},
        {"points painted over the range", 7, 13, [](PieceTable& t) { t.Paint(1, t.Length(), 2, 6); }, false},
        {"the typed piece typed on", 20, 5, [](PieceTable& t) { t.Replace(25, 0, "more", 3); }, false},
        {"a new text", 2, 30, [](PieceTable& t) { t.Reset({}, nullptr); }, false},
        {"everything deleted, then a new text", 0, 41,
         [&file](PieceTable& t) {
             t.Replace(0, t.Length(), "", 0);
             t.Reset({Piece{.base = reinterpret_cast<const unsigned char*>(file.data()), .length = 9}, Piece{.base = reinterpret_cast<const unsigned char*>(file.data()), .length = 4}}, nullptr);
         },
         false},
        {"a range inside one piece, the piece cut", 21, 2, [](PieceTable& t) { t.Replace(22, 0, "|", 0); }, false},
        {"the snapshot edited", 5, 20, [](PieceTable& t) { t.Replace(2, 10, "snap", 4); }, true},
        {"the snapshot cleared", 0, 41, [](PieceTable& t) { t.Replace(0, t.Length(), "", 0); }, true},
        {"the snapshot painted", 3, 30, [](PieceTable& t) { t.Paint(0, t.Length(), 3, 7); }, true},
        {"an empty range", 10, 0, [](PieceTable& t) { t.Replace(0, 5, "", 0); }, false},
        {"a range running past the end", 30, 100, [](PieceTable& t) { t.Replace(30, 11, "end", 0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PieceTable table = source();
        ASSERT_EQ(table.Length(), 41);
        const std::string whole = read(table);
        const Pos count = std::max<Pos>(0, std::min(row.count, table.Length() - row.at));
        const std::string text = whole.substr(static_cast<std::size_t>(row.at), static_cast<std::size_t>(count));
        const std::string colours = whole.substr(42 + static_cast<std::size_t>(row.at), static_cast<std::size_t>(count));
        PieceTable snapshot = table.Snapshot(row.at, row.count);
        ASSERT_EQ(read(snapshot), text + "|" + colours);
        EXPECT_NO_THROW(snapshot.Check());
        // The same edit on a table of its own gives what the edited one must read.
        PieceTable alone;
        if (row.editSnapshot) {
            alone = source().Snapshot(row.at, row.count);
            row.edit(alone);
            row.edit(snapshot);
            EXPECT_EQ(read(snapshot), read(alone));
            EXPECT_EQ(read(table), whole) << "the snapshot's edit showed in the table";
        } else {
            alone = source();
            row.edit(alone);
            row.edit(table);
            EXPECT_EQ(read(table), read(alone));
            EXPECT_EQ(read(snapshot), text + "|" + colours) << "the table's edit showed in the snapshot";
        }
        EXPECT_NO_THROW(table.Check());
        EXPECT_NO_THROW(snapshot.Check());
        // Either one gone, the other reads on.
        const std::string left = read(row.editSnapshot ? table : snapshot);
        if (row.editSnapshot) snapshot = PieceTable();
        else table = PieceTable();
        EXPECT_EQ(read(row.editSnapshot ? table : snapshot), left);
    }
}

TEST(PieceTable, CheckNamesABrokenPiece) {
    const std::string bytes = "abc";
    struct Row {
        const char* what;
        Piece piece;
        const char* named;
    };
    const std::vector<Row> rows = {
        {"an offset before the buffer", Piece{.base = reinterpret_cast<const unsigned char*>(bytes.data()), .offset = -1, .length = 2}, "before its buffer"},
        {"bytes without a buffer", Piece{.base = nullptr, .length = 2}, "without a buffer"},
        {"chunks with bytes but without a buffer", Piece{.kind = PieceKind::Chunks, .chunkWidth = 2, .length = 4}, "without a buffer"},
        {"points with no room", Piece{.base = reinterpret_cast<const unsigned char*>(bytes.data()), .length = 2, .markStride = 2, .markFrom = 1, .markTo = 1},
         "points"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PieceTable table;
        table.Reset({row.piece}, nullptr);
        try {
            table.Check();
            ADD_FAILURE() << "Check found nothing";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
        }
    }
}

// Clients hear of each change after it is made, and only of real changes.
class Recorder final : public DocumentClient {
public:
    explicit Recorder(RichDocument& doc) : doc_(doc) {}
    void OnTextReplaced(Pos at, Pos removed, Pos inserted) override {
        log.push_back(Str("text ", at, ' ', removed, ' ', inserted, " -> ", Visible(doc_.Text())));
    }
    void OnColoursChanged(Pos from, Pos to) override {
        log.push_back(Str("colours ", from, ' ', to, " -> ", Letters(doc_)));
    }
    void OnSelectionChanged() override { log.push_back(Str("selection ", doc_.SelStart(), ' ', doc_.SelLength())); }
    void OnCaretShouldBeVisible() override { log.push_back(Str("caret ", doc_.Caret())); }
    void OnLayoutReset() override { log.push_back(Str("layout ", doc_.LayoutWidth())); }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
    std::vector<std::string> log;

private:
    RichDocument& doc_;
};

TEST(Document, TellsItsClientsWhatChanged) {
    using Log = std::vector<std::string>;
    FixedPitchMeasure measure;
    RichDocument doc;
    Recorder recorder(doc);
    doc.AddClient(&recorder);

    doc.SetText("abc\r\ndef");
    EXPECT_EQ(recorder.Take(), (Log{"text 0 0 8 -> abc\\x0D\\x0Adef", "selection 0 0"}));
    doc.Insert(1, "xy");
    EXPECT_EQ(recorder.Take(), (Log{"text 1 0 2 -> axybc\\x0D\\x0Adef"}));
    doc.Erase(0, 1);
    EXPECT_EQ(recorder.Take(), (Log{"text 0 1 0 -> xybc\\x0D\\x0Adef"}));
    doc.ReplaceLine(1, "Q");
    EXPECT_EQ(recorder.Take(), (Log{"text 6 3 1 -> xybc\\x0D\\x0AQ"}));
    doc.ReplaceLine(2, "nothing");
    doc.ReplaceLine(-1, "nothing");
    doc.Replace(2, 0, "");
    EXPECT_EQ(recorder.Take(), Log{});
    doc.SetSelStart(1);
    doc.SetSelLength(2);
    EXPECT_EQ(recorder.Take(), (Log{"selection 1 0", "selection 1 2", "caret 3"}));
    doc.SetSelColour(clRed);
    EXPECT_EQ(recorder.Take(), (Log{"colours 1 3 -> .RR...."}));
    doc.SetSelStart(0);
    doc.SetSelColour(clRed);  // an empty selection colours nothing
    EXPECT_EQ(recorder.Take(), (Log{"selection 0 0"}));
    doc.SetLayout(&measure, 7);
    EXPECT_EQ(recorder.Take(), (Log{"layout 7"}));
    doc.Clear();
    EXPECT_EQ(recorder.Take(), (Log{"text 0 7 0 -> ", "selection 0 0"}));

    doc.RemoveClient(&recorder);
    doc.SetText("quiet");
    EXPECT_EQ(recorder.Take(), Log{});
}

}  // namespace

namespace {

// Text and where the blue bytes are, as "ab[c]d": what an undo must bring back whole.
std::string Shown(const RichDocument& doc) {
    std::string out;
    for (Pos p = 0; p < doc.Length(); ++p) {
        const bool blue = doc.ColourAt(p) == clBlue;
        if (blue) out += '[';
        out += static_cast<char>(doc.ByteAt(p));
        if (blue) out += ']';
    }
    return out;
}

struct UndoCase {
    const char* name;
    std::function<void(RichDocument&)> edits;  // on "abcdef" with b and e blue, caret at 3
    const char* afterEdits;
    const char* afterOneUndo;
    Pos selStart, selLength;  // after that undo
};

}  // namespace

TEST(Document, UndoTakesBackOneStepOfTheUsersEditsWithTheirColours) {
    const std::vector<UndoCase> cases = {
        {"typing in a row is one step",
         [](RichDocument& d) {
             for (const char* key : {"x", "y", "z"}) d.Edit(d.Caret(), 0, key, EditKind::Typing);
         },
         "a[b]cxyzd[e]f", "a[b]cd[e]f", 3, 0},
        {"typing elsewhere starts a step",
         [](RichDocument& d) {
             d.Edit(3, 0, "x", EditKind::Typing);
             d.Edit(0, 0, "y", EditKind::Typing);
         },
         "ya[b]cxd[e]f", "a[b]cxd[e]f", 0, 0},
        {"Backspace in a row is one step, and brings back the blue byte",
         [](RichDocument& d) {
             d.Edit(2, 1, "", EditKind::Backspace);
             d.Edit(1, 1, "", EditKind::Backspace);
         },
         "ad[e]f", "a[b]cd[e]f", 1, 2},
        {"Delete in a row is one step",
         [](RichDocument& d) {
             d.Edit(3, 1, "", EditKind::Delete);
             d.Edit(3, 1, "", EditKind::Delete);
         },
         "a[b]cf", "a[b]cd[e]f", 3, 2},
        {"a paste over a selection is a step of its own",
         [](RichDocument& d) {
             d.Edit(3, 0, "x", EditKind::Typing);
             d.Edit(1, 3, "PQ", EditKind::Other);
         },
         "aPQd[e]f", "a[b]cxd[e]f", 1, 3},
        {"typing after a paste joins nothing",
         [](RichDocument& d) {
             d.Edit(1, 1, "P", EditKind::Other);
             d.Edit(2, 0, "t", EditKind::Typing);
         },
         "aPtcd[e]f", "aPcd[e]f", 2, 0},
        // Steps keep their pieces as trees sharing the text's nodes: the text's later edits, and
        // the deletion of every node it links, must leave the steps' as they were.
        {"everything deleted after typing in two places",
         [](RichDocument& d) {
             d.Edit(1, 0, "x", EditKind::Typing);
             d.Edit(5, 0, "y", EditKind::Typing);
             d.Edit(5, 0, "z", EditKind::Typing);
             d.Edit(0, d.Length(), "", EditKind::Other);
         },
         "", "ax[b]cdzy[e]f", 0, 9},
        {"a typed run cut by Backspace, then replaced whole",
         [](RichDocument& d) {
             for (const char* key : {"x", "y", "z"}) d.Edit(d.Caret(), 0, key, EditKind::Typing);
             d.Edit(5, 1, "", EditKind::Backspace);
             d.Edit(2, 5, "Q", EditKind::Other);
         },
         "a[b][Q]f", "a[b]cxyd[e]f", 2, 5},
    };
    for (const UndoCase& c : cases) {
        SCOPED_TRACE(c.name);
        RichDocument doc;
        doc.SetText("abcdef");
        for (Pos p : {1, 4}) {
            doc.SetSelStart(p);
            doc.SetSelLength(1);
            doc.SetSelColour(clBlue);
        }
        doc.SetSelStart(3);
        EXPECT_FALSE(doc.CanUndo());
        c.edits(doc);
        EXPECT_EQ(Shown(doc), c.afterEdits);
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(Shown(doc), c.afterOneUndo);
        EXPECT_EQ(doc.SelStart(), c.selStart);
        EXPECT_EQ(doc.SelLength(), c.selLength);
        EXPECT_NO_THROW(doc.Check());
        ASSERT_TRUE(doc.Redo());
        EXPECT_EQ(Shown(doc), c.afterEdits);
        EXPECT_FALSE(doc.CanRedo());
        while (doc.Undo()) EXPECT_NO_THROW(doc.Check());
        EXPECT_EQ(Shown(doc), "a[b]cd[e]f");
    }
}

TEST(Document, AnEditAfterUndoDropsTheStepsThatCouldBeRedone) {
    RichDocument doc;
    doc.SetText("abc");
    doc.Edit(3, 0, "d", EditKind::Other);
    doc.Edit(4, 0, "e", EditKind::Other);
    ASSERT_TRUE(doc.Undo());
    doc.Edit(0, 1, "", EditKind::Delete);
    EXPECT_FALSE(doc.CanRedo());
    EXPECT_EQ(doc.Text(), "bcd");
    ASSERT_TRUE(doc.Undo());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.Text(), "abc");
    EXPECT_FALSE(doc.Undo());
}

TEST(Document, ChangesThatAreNotTheUsersForgetTheHistory) {
    const std::vector<std::pair<const char*, std::function<void(RichDocument&)>>> changes = {
        {"SetText", [](RichDocument& d) { d.SetText("other"); }},
        {"Clear", [](RichDocument& d) { d.Clear(); }},
        {"Replace", [](RichDocument& d) { d.Replace(0, 1, "z"); }},
        {"ReplaceLine", [](RichDocument& d) { d.ReplaceLine(0, "z"); }},
        {"ReplaceLine of a line that does not exist", [](RichDocument& d) { d.ReplaceLine(5, "z"); }},
        {"SetSelColour", [](RichDocument& d) {
             d.SetSelection(0, 1);
             d.SetSelColour(clRed);
         }},
        {"ColourEvery", [](RichDocument& d) { d.ColourEvery(2, 3, clBlue); }},
        {"SetText chunks", [](RichDocument& d) {
             static const std::string source = "abcdef";
             d.SetText(ChunkText{SharedText{source, nullptr}, 2, 4});
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        RichDocument doc;
        doc.SetText("abc");
        doc.Edit(3, 0, "d", EditKind::Typing);
        ASSERT_TRUE(doc.CanUndo());
        change(doc);
        EXPECT_FALSE(doc.CanUndo());
        EXPECT_FALSE(doc.Undo());
    }
}

// Deleting the whole of a re-broken file's view keeps pieces, not bytes: undo gives every byte back.
// Pieces of another document pasted as they are: the bytes read through the source's buffers,
// which are kept alive once the source has gone on to other text (and gone), the pasted bytes take
// the colour typed ones would, the document counts as showing the source's memory, and undo and
// redo take the paste back and make it again.
TEST(Document, PiecesOfAnotherTextArePastedWithoutACopyAndOutliveIt) {
    std::weak_ptr<const void> watch;
    const char* bytes = nullptr;
    RichDocument doc;
    doc.SetText("<>");
    doc.ColourEvery(1, 0, clRed);  // "<" red: what the paste after it takes
    {
        auto source = std::make_unique<RichDocument>();
        const SharedText shared = Share("ABCDEFG");
        watch = shared.owner;
        bytes = shared.bytes.data();
        source->SetText(ChunkText{shared, 2, 4});
        source->ColourEvery(4, 12, clBlue);
        source->Edit(4, 0, "xy");  // typed bytes, in the source's own add buffer
        const SharedPieces pasted{source->Pieces().Slice(1, 9), source->Pieces().Owners()};
        ASSERT_EQ(source->TextRange(1, 9), "B\r\nxyCD\r\n");
        source->SetText("other");  // the source lets go of its buffers, then is gone
        source.reset();
        ASSERT_FALSE(watch.expired());
        doc.Edit(1, 0, pasted);
    }
    EXPECT_EQ(doc.Text(), "<B\r\nxyCD\r\n>");
    for (Pos p = 0; p < 10; ++p) EXPECT_EQ(doc.ColourAt(p), clRed) << p;
    EXPECT_EQ(doc.ColourAt(10), doc.DefaultColour());
    EXPECT_EQ(reinterpret_cast<const char*>(doc.Pieces().PieceAt(1).base), bytes) << "the pasted bytes were copied";
    EXPECT_TRUE(doc.Shows(watch.lock().get())) << "a withdrawal of the source's file would miss this document";
    EXPECT_NO_THROW(doc.Check());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.Text(), "<>");
    ASSERT_TRUE(doc.Redo());
    EXPECT_EQ(doc.Text(), "<B\r\nxyCD\r\n>");
    EXPECT_NO_THROW(doc.Check());
    doc.SetText("new");
    EXPECT_TRUE(watch.expired()) << "a new text still holds the pasted buffers";
}

TEST(Document, UndoOfDeletingAHugeChunkViewGivesItBackWithoutACopy) {
    auto owner = std::make_shared<std::string>(std::string(8 << 20, 'a'));
    for (std::size_t i = 0; i < owner->size(); i += 7) (*owner)[i] = static_cast<char>('0' + i % 10);
    RichDocument doc;
    doc.SetText(ChunkText{SharedText{*owner, owner}, 1, static_cast<Pos>(owner->size()) + 1});
    const Pos length = doc.Length();
    const std::string head = doc.TextRange(0, 64), tail = doc.TextRange(length - 64, 64);
    doc.ColourEvery(3, length, clBlue);
    std::vector<TColor> tailColours;
    for (Pos p = length - 8; p < length; ++p) tailColours.push_back(doc.ColourAt(p));
    doc.Edit(0, length, "x", EditKind::Other);
    EXPECT_EQ(doc.Text(), "x");
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.Length(), length);
    EXPECT_EQ(doc.TextRange(0, 64), head);
    EXPECT_EQ(doc.TextRange(length - 64, 64), tail);
    for (Pos p = length - 8; p < length; ++p) EXPECT_EQ(doc.ColourAt(p), tailColours[static_cast<std::size_t>(p - (length - 8))]) << p;
    EXPECT_EQ(doc.SelLength(), length);
    EXPECT_LE(doc.Pieces().PieceCount(), 4u);
    EXPECT_NO_THROW(doc.Check());
}

// Undoing and redoing a long run of typing, or of Backspace, puts back a piece or two, not one per key.
TEST(Document, ALongRunOfKeysIsUndoneAsAFewPieces) {
    RichDocument doc;
    doc.SetText(std::string(4000, 'o'));
    for (int i = 0; i < 1000; ++i) doc.Edit(doc.Caret(), 0, std::string(1, static_cast<char>('a' + i % 26)), EditKind::Typing);
    const std::string typed = doc.Text();
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.Text(), std::string(4000, 'o'));
    ASSERT_TRUE(doc.Redo());
    EXPECT_EQ(doc.Text(), typed);
    EXPECT_LE(doc.Pieces().PieceCount(), 3u);
    doc.SetSelStart(3000);
    for (int i = 0; i < 1000; ++i) doc.Edit(doc.Caret() - 1, 1, "", EditKind::Backspace);
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.Text(), typed);
    EXPECT_LE(doc.Pieces().PieceCount(), 5u);
    EXPECT_NO_THROW(doc.Check());
}

// A measure that counts the characters it is asked about: the layout's work, not its time.
class Counting final : public Measure {
public:
    int CharWidth(const unsigned char*, int length) const override {
        ++calls;
        return length;
    }
    mutable long long calls = 0;
};

// In a paragraph of many blocks, finding any line, and finding it again after an edit near it,
// lays out a few blocks at most, wherever it is: never the paragraph from its start.
TEST(Document, FindsALineOfAHugeParagraphFromAFewBlocksBack) {
    std::string text(Pos{8} << 20, 'a');
    for (std::size_t i = 6; i < text.size(); i += 7) text[i] = ' ';
    Counting measure;
    RichDocument doc;
    doc.SetLayout(&measure, 20);
    doc.SetText(text);
    const Pos length = doc.Length();
    const long long bound = 4 * doc.BlockSize();
    const auto work = [&](Pos p) {
        measure.calls = 0;
        const LineSpan line = doc.LineAt(p);
        EXPECT_LE(line.start, std::clamp<Pos>(p, 0, length));
        EXPECT_TRUE(p >= length || p < line.end + 1) << "the line found holds " << p;
        return measure.calls;
    };
    for (const Pos p : {Pos{0}, length / 2, length / 2 + 12345, length - 1, length, Pos{3} * doc.BlockSize() + 1}) {
        SCOPED_TRACE(p);
        EXPECT_LE(work(p), bound);
        doc.Edit(p, 0, "xyz", EditKind::Typing);
        EXPECT_LE(work(p + 3), bound) << "after an edit there";
        ASSERT_TRUE(doc.Undo());
        EXPECT_LE(work(p), bound) << "after undoing it";
        EXPECT_NO_THROW(doc.Check());
    }
}

namespace {

// Texts whose runs the block cuts meet: long runs of bytes that could both lead and trail a pair
// (where a cut may group otherwise than the pairing before it), leads that cannot trail, trails
// that cannot lead, ASCII, spaces and breaks.
std::string RunsOfPairBytes(testutil::Rng& rng, Pos length) {
    static const std::vector<char> either = {'\xa1', '\xa4', '\xa4', '\xe5', '\xfe'};
    static const std::vector<char> others = {'x', ' ', '\x81', '\x40', '\r', '\n'};
    std::string text;
    while (static_cast<Pos>(text.size()) < length) {
        if (rng.Percent(60)) {
            for (Pos n = rng.Between(1, 40); n > 0; --n) text += rng.Pick(either);
        } else {
            text += rng.Pick(others);
        }
    }
    return text;
}

}  // namespace

// The characters the document walks without laying anything out are the displayed lines' own:
// each character of every line's geometry, then each byte of its break. From any character start,
// and back to the start at or before any position, wherever the blocks cut runs of pair bytes.
TEST(Document, WalksTheCharactersOfItsLinesWithoutLayingOut) {
    testutil::Rng rng(5);
    Counting measure;
    using Unit = std::pair<Pos, int>;
    for (int round = 0; round < 300; ++round) {
        RichDocument doc;
        doc.SetLayout(&measure, static_cast<int>(rng.Between(2, 30)));
        doc.SetBlockSize(rng.Between(4, 40));
        doc.SetText(RunsOfPairBytes(rng, rng.Between(0, 300)));
        const Pos length = doc.Length();
        SCOPED_TRACE(Str("round ", round, ", block ", doc.BlockSize(), ", width ", doc.LayoutWidth(), ", text \"", Visible(doc.Text()), '"'));
        std::vector<Unit> lines;
        for (std::optional<LineSpan> line = doc.LineAt(0); line; line = doc.NextLine(*line)) {
            for (const LineChar& c : doc.Geometry(*line).chars) lines.emplace_back(c.at, c.length);
            for (Pos q = line->end; q < (line->next >= 0 ? line->next : length); ++q) lines.emplace_back(q, 1);
        }
        measure.calls = 0;

        std::vector<Unit> walked;
        doc.ForEachCharacter(0, length, [&](Pos at, int n) { walked.emplace_back(at, n); });
        ASSERT_EQ(walked, lines);
        std::vector<Pos> starts;
        for (const Unit& u : lines) starts.push_back(u.first);
        starts.push_back(length);
        const auto byteAt = [&doc](Pos q) { return doc.ByteAt(q); };
        for (Pos p = 0; p <= length; ++p) {
            ASSERT_EQ(doc.CharacterStart(p), *(std::upper_bound(starts.begin(), starts.end(), p) - 1)) << "at " << p;
            // Whatever the cuts group, a start found from the lead bytes alone is a start.
            const Pos common = LastCommonStart(byteAt, p, 0);
            ASSERT_TRUE(std::binary_search(starts.begin(), starts.end(), common)) << "common start " << common << " for " << p;
            const Pos next = NextCommonStart(byteAt, p, length);
            ASSERT_TRUE(std::binary_search(starts.begin(), starts.end(), next)) << "next common start " << next << " for " << p;
        }
        const std::size_t first = rng.Below(starts.size());
        const Pos from = starts[first], to = rng.Between(from, length);
        walked.clear();
        doc.ForEachCharacter(from, to, [&](Pos at, int n) { walked.emplace_back(at, n); });
        std::vector<Unit> expected;
        for (std::size_t i = first; i < lines.size() && lines[i].first < to; ++i) expected.push_back(lines[i]);
        ASSERT_EQ(walked, expected) << "from " << from << " to " << to;
        EXPECT_EQ(measure.calls, 0) << "the walk laid out";
    }
}
