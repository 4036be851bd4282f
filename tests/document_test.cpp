// The rich text document: line breaks, word wrap, line lookups and replacements, the selection,
// the colours new text takes, keeping laid-out lines right across edits, and what clients hear.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/AnsiString.h"
#include "document/RichDocument.h"

namespace {

using namespace bytefold;
using testutil::Str;
using testutil::Visible;

struct Expected {
    Pos start, end, next;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::ostream& operator<<(std::ostream& os, const Expected& e) { return os << '{' << e.start << ',' << e.end << ',' << e.next << '}'; }

std::vector<Expected> AllLines(RichDocument& doc) {
    std::vector<Expected> lines;
    const Pos count = doc.LineCount();
    for (Pos i = 0; i < count; ++i) {
        const auto span = doc.Line(i);
        if (!span) {
            ADD_FAILURE() << "line " << i << " of " << count << " is missing";
            break;
        }
        lines.push_back({span->start, span->end, span->next});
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
        RichDocument doc;
        doc.SetLayout(&measure, row.width);
        doc.SetText(row.text);
        EXPECT_EQ(AllLines(doc), row.lines);
        for (Pos i = 0; i < static_cast<Pos>(row.lines.size()); ++i) {
            const Expected& e = row.lines[static_cast<std::size_t>(i)];
            EXPECT_EQ(doc.LineText(i), row.text.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end - e.start)));
        }
    }
}

TEST(Document, LineFromPositionFindsTheLineHoldingIt) {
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
        {"", 20, 0, 0},
    };
    FixedPitchMeasure measure;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" position ", row.position));
        RichDocument doc;
        doc.SetLayout(&measure, row.width);
        doc.SetText(row.text);
        EXPECT_EQ(doc.LineFromPosition(row.position), row.line);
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
        RichDocument doc;
        doc.SetLayout(&measure, row.width);
        doc.SetText(row.text);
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

// The bulk forms the procedure may use give what the one-at-a-time operations give: text,
// colours, selection and lines. How far a bulk call goes is its own affair; what it did must match.
TEST(Document, ReplaceLinesEqualsReplacingOneLineAfterTheOther) {
    struct Row {
        std::string text;
        bool coloured;
        int columns;
        Pos first;
        std::string source;  // the slices: from 1-based firstIndex on, width bytes each
        Pos firstIndex, width, count;
    };
    const std::vector<Row> rows = {
        {"ABCDEFG", false, 20, 0, "ABCDEFG", 1, 2, 4},
        {"ABCDEFGH", false, 20, 0, "ABCDEFGH", 1, 2, 5},
        {"ABCDEFGHIJ", false, 3, 0, "ABCDEFGHIJ", 1, 4, 3},  // slices wider than the view
        {"AB\r\nCD", false, 20, 0, "AB\r\nCD", 1, 2, 4},      // slices holding breaks
        {"A\nBC", false, 20, 0, "A\nBC", 1, 2, 3},
        {"A\n\nBC", false, 20, 0, "A\n\nBC", 1, 2, 3},          // a slice starting with LF
        {"AB\rCD", false, 20, 0, "AB\r\nCD", 1, 3, 2},          // ... and one after a lone CR
        {"ABCDEFG", false, 20, 0, "ABCDEFG", 5, 2, 3},         // from the middle of the source
        {"ABC", false, 20, 0, "ABC", 1, -5, 1},                // a negative width: empty slices
        {"ABC", false, 20, 0, "ABC", 1, 0, 2},
        {"", false, 20, 0, "abcd", 1, 2, 3},
        {"", false, 1, 0, "", 1, 1, 2},
        {"", false, 2, 0, "abcdef", 1, 3, 3},                  // appended slices wider than the view
        {"", false, 4, 0, "a\xA4\x40" "b\xA4", 1, 3, 3},          // appended slices with Big5 pairs
        {"xy\r\n", false, 20, 1, "abcd", 1, 2, 2},
        {"xy\r", false, 20, 1, "ab", 2, 1, 2},
        {"xy\r\nzz", false, 3, 1, "ababcdef", 1, 2, 4},
        {"ab cd", false, 3, 1, "xy", 1, 1, 2},                 // line 1 does not start a paragraph
        {"\xA4\x40\xA4\x41", false, 2, 0, "\xA4\x40\xA4\x41", 1, 3, 2},
        {"ABCDEFG", true, 20, 0, "ABCDEFG", 1, 2, 4},
        {"xy\r\n", true, 20, 1, "abcd", 1, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.text), "\" in ", row.columns, " columns from line ", row.first, ", slices of \"", Visible(row.source),
                         "\" from ", row.firstIndex, " by ", row.width));
        FixedPitchMeasure measure;
        RichDocument bulk, single;
        for (RichDocument* doc : {&bulk, &single}) {
            doc->SetLayout(&measure, row.columns);
            doc->SetText(row.text);
            if (row.coloured) {
                doc->SetSelStart(doc->Length() - 1);
                doc->SetSelLength(1);
                doc->SetSelColour(clRed);
            }
            doc->SetSelStart(2);
            doc->SetSelLength(2);
        }
        const Pos done = bulk.ReplaceLines(row.first, row.count, RichDocument::Slices{row.source, row.firstIndex, row.width});
        ASSERT_GE(done, 0);
        ASSERT_LE(done, row.count);
        for (Pos k = 0; k < done; ++k) {
            single.ReplaceLine(row.first + k, Str(std::string(AnsiString::Part(row.source, row.firstIndex + k * row.width, row.width)), "\r\n"));
        }
        EXPECT_EQ(Visible(bulk.Text()), Visible(single.Text()));
        EXPECT_EQ(Letters(bulk), Letters(single));
        EXPECT_EQ(bulk.SelStart(), single.SelStart());
        EXPECT_EQ(bulk.SelLength(), single.SelLength());
        EXPECT_EQ(AllLines(bulk), AllLines(single));
    }
}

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
    };
    FixedPitchMeasure fixed;
    Wide wide;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const Measure* measure = row.wideW ? static_cast<const Measure*>(&wide) : &fixed;
        RichDocument doc;
        doc.SetLayout(measure, row.width);
        doc.SetText(row.text);
        AllLines(doc);  // every line laid out before the edit
        doc.Replace(row.at, row.removed, row.insert);
        RichDocument fresh;
        fresh.SetLayout(measure, row.width);
        fresh.SetText(doc.Text());
        EXPECT_EQ(AllLines(doc), AllLines(fresh)) << "text now \"" << Visible(doc.Text()) << '"';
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
