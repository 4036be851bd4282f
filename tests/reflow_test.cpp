// The click procedure end to end: real files, the document as the view, a picker and an edit field
// standing in for the window. Every case runs twice: on the document as it is, which keeps the
// file's bytes shared, the chunks described over them and colours them in bulk, and through a view
// that copies the text, types the chunks in one by one and colours one position at a time, so
// that both ways are held to the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ProcedureFakes.h"
#include "TestSupport.h"
#include "core/ChunkText.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using fakes::PlainView;
using testutil::ColourRun;
using testutil::Outcome;
using testutil::Raised;
using testutil::Str;
using testutil::Visible;


// The stream, counted: every run must release the one it made, however it ends.
struct CountedStream : TMemoryStream {
    static inline int made = 0;
    static inline int live = 0;
    CountedStream() {
        ++made;
        ++live;
    }
    ~CountedStream() { --live; }
};

ColourRun Blue(Pos p) { return {p, p, clBlue}; }
ColourRun Blue(Pos first, Pos last) { return {first, last, clBlue}; }
ColourRun Red(Pos first, Pos last) { return {first, last, clRed}; }

struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: the picked name does not exist
    std::string width;
    int columns;
    Outcome expected;  // its message may name the file as $FILE
};

const Raised kNothing{};
const Raised kDivByZero{"EDivByZero", "Division by zero"};
Raised ConvertError(const std::string& text) { return {"EConvertError", Str('\'', text, "' is not a valid integer value")}; }
const Raised kOpenError{"EFOpenError", "Cannot open file $FILE"};
const std::string kTwenty = "ABCDEFGHIJKLMNOPQRST";

// The chunks a width below the file's size makes of its text, whatever the text holds.
std::string Chunked(const std::string& source, std::int64_t width, std::int64_t size) { return reference::Chunks(source, width, size / width + 1); }

// Blue at 0, step, 2 * step, ... inside a text of this length.
std::vector<ColourRun> BlueEvery(Pos step, Pos length) {
    std::vector<ColourRun> runs;
    for (Pos p = 0; p < length; p += step) runs.push_back(Blue(p));
    return runs;
}

std::string AllBytesButZero() {
    std::string bytes;
    for (int b = 1; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    return bytes;
}

const std::string kHello = "Hello world, this is ASCII text.\nSecond line";
const std::string kThreeLines = "first\nsecond\nthird\n";
// Sixteen Big5 characters, 32 bytes.
const std::string kBig5 =
    "\xA4\x40\xA4\x41\xA4\x42\xA4\x43\xA4\x44\xA4\x45\xA4\x46\xA4\x47\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7\xB0\xA8";

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"7 bytes by 2", "ABCDEFG", "2", 20, {kNothing, "AB\r\nCD\r\nEF\r\nG\r\n", {Blue(0), Blue(4), Blue(8), Blue(12)}}},
        {"8 bytes by 2: an empty last chunk, its CR blue", "ABCDEFGH", "2", 20, {kNothing, "AB\r\nCD\r\nEF\r\nGH\r\n\r\n", {Blue(0), Blue(4), Blue(8), Blue(12), Blue(16)}}},
        {"3 bytes by 2", "ABC", "2", 20, {kNothing, "AB\r\nC\r\n", {Blue(0), Blue(4)}}},
        {"3 bytes by 3: red", "ABC", "3", 20, {kNothing, "ABC", {Red(0, 2)}}},
        {"3 bytes by 1000: red", "ABC", "1000", 20, {kNothing, "ABC", {Red(0, 2)}}},
        {"3 bytes by the largest width", "ABC", "2147483647", 20, {kNothing, "ABC", {Red(0, 2)}}},
        {"an empty file by the default width", "", "2", 20, {kNothing, "", {}}},
        {"an empty file by 0: 0 is not below 0", "", "0", 20, {kNothing, "", {}}},
        {"a zero byte: the chunks after it are empty, 8 is past the end", std::string("AB\0CD", 5), "2", 20, {kNothing, "AB\r\n\r\n\r\n", {Blue(0), Blue(4)}}},
        {"a zero byte: red runs over the file's size, not the text's", std::string("AB\0CD", 5), "5", 20, {kNothing, "AB", {Red(0, 1)}}},
        {"a zero byte first: nothing but breaks", std::string("\0AB", 3), "1", 20, {kNothing, "\r\n\r\n\r\n\r\n", {Blue(0), Blue(3), Blue(6)}}},
        {"width -1: no pass, every position blue", "ABC", "-1", 20, {kNothing, "ABC", {Blue(0, 2)}}},
        {"width -1 on an empty file: one pass", "", "-1", 20, {kNothing, "\r\n", {Blue(0, 1)}}},
        {"width -5 on 3 bytes: line 0 becomes a bare break", "ABC", "-5", 20, {kNothing, "\r\n", {Blue(0)}}},
        {"width -4 on 3 bytes: every second position", "ABC", "-4", 20, {kNothing, "\r\n", {Blue(0)}}},
        {"width -3 on 2 bytes", "AB", "-3", 20, {kNothing, "\r\n", {Blue(0, 1)}}},
        {"width -3 on 7 bytes: no pass", "ABCDEFG", "-3", 20, {kNothing, "ABCDEFG", {Blue(0, 6)}}},
        {"width -7 on a file with breaks: only line 0's characters go", "AB\r\nCD", "-7", 20, {kNothing, "\r\n\r\nCD", {Blue(0), Blue(5)}}},
        {"width -5 in a narrow view: only the first displayed line goes", "ABCD", "-5", 2, {kNothing, "\r\nCD", {Blue(0), Blue(3)}}},
        {"the smallest width", "ABC", "-2147483648", 20, {kNothing, "\r\n", {Blue(0)}}},
        {"width 0 on a non-empty file", "ABC", "0", 20, {kDivByZero, "ABC", {}}},
        {"width -2: raised after the passes", "ABCDEFG", "-2", 20, {kDivByZero, "ABCDEFG", {}}},
        {"width -2 on an empty file: the pass ran first", "", "-2", 20, {kDivByZero, "\r\n", {}}},
        {"width -2 on 1 byte", "A", "-2", 20, {kDivByZero, "\r\n", {}}},
        {"a space before the number", "ABC", " 12", 20, {kNothing, "ABC", {Red(0, 2)}}},
        {"a space after the number", "ABC", "12 ", 20, {ConvertError("12 "), "", {}}},
        {"an empty width", "ABC", "", 20, {ConvertError(""), "", {}}},
        {"a decimal point", "ABC", "2.0", 20, {ConvertError("2.0"), "", {}}},
        {"width $10 is 16", kTwenty, "$10", 20, {kNothing, "ABCDEFGHIJKLMNOP\r\nQRST\r\n", {Blue(0), Blue(18)}}},
        {"width 0x10 is 16", kTwenty, "0x10", 20, {kNothing, "ABCDEFGHIJKLMNOP\r\nQRST\r\n", {Blue(0), Blue(18)}}},
        {"width 10 is ten", kTwenty, "10", 20, {kNothing, "ABCDEFGHIJ\r\nKLMNOPQRST\r\n\r\n", {Blue(0), Blue(12), Blue(24)}}},
        // The file's own breaks are bytes of the chunks like any other.
        {"a file with CR LF", "AB\r\nCD", "2", 20, {kNothing, "AB\r\n\r\n\r\nCD\r\n\r\n", {Blue(0), Blue(4), Blue(8), Blue(12)}}},
        {"a chunk ending in CR, the next starting with LF", "A\r\nB", "2", 20, {kNothing, "A\r\r\n\nB\r\n\r\n", {Blue(0), Blue(4), Blue(8)}}},
        {"a file with a lone LF", "A\nBC", "2", 20, {kNothing, "A\n\r\nBC\r\n\r\n", {Blue(0), Blue(4), Blue(8)}}},
        {"chunks wider than the view", "ABCDEFGHIJ", "4", 3, {kNothing, "ABCD\r\nEFGH\r\nIJ\r\n", {Blue(0), Blue(6), Blue(12)}}},
        {"a chunk splits a Big5 pair in a narrow view", "\xA4\x40\xA4\x41", "3", 2, {kNothing, "\xA4\x40\xA4\r\n\x41\r\n", {Blue(0), Blue(5)}}},
        // Every byte value, line breaks and Big5 pairs inside chunks, chunks wider than the view:
        // the view's text is the chunks all the same, every byte once and in order.
        {"every byte but zero by 5", AllBytesButZero(), "5", 20, {kNothing, Chunked(AllBytesButZero(), 5, 255), BlueEvery(7, 255 + 2 * 52)}},
        {"ASCII with a line break by 30 in a narrow view", kHello, "30", 8, {kNothing, "Hello world, this is ASCII tex\r\nt.\nSecond line\r\n", {Blue(0), Blue(32)}}},
        {"three LF lines by 10", kThreeLines, "10", 20, {kNothing, "first\nseco\r\nnd\nthird\n\r\n", {Blue(0), Blue(12)}}},
        {"Big5 by 24 in a view narrower than a chunk", kBig5, "24", 10, {kNothing, Chunked(kBig5, 24, 32), {Blue(0), Blue(26)}}},
        {"a missing file", std::nullopt, "2", 20, {kOpenError, "", {}}},
        {"a missing file is found out before the width", std::nullopt, "abc", 20, {kOpenError, "", {}}},
    };
    return cases;
}

template <class View>
void RunCase(const Case& c, View& view, RichDocument& doc, const std::string& path) {
    // What an earlier run left: the procedure starts by clearing it.
    doc.SetText("earlier run");
    doc.SetSelStart(0);
    doc.SetSelLength(3);
    doc.SetSelColour(clRed);

    FixedPicker picker{path};
    const FixedEdit edit{c.width};
    CountedStream::made = 0;
    const int descriptorsBefore = testutil::OpenDescriptorCount();
    const Raised raised = testutil::RaisedBy([&] { RunReflow<CountedStream>(view, picker, edit); });

    Outcome expected = c.expected;
    if (const auto at = expected.raised.message.find("$FILE"); at != std::string::npos) expected.raised.message.replace(at, 5, path);
    EXPECT_EQ(testutil::OutcomeOf(doc, raised), expected);
    EXPECT_NO_THROW(doc.Check());
    EXPECT_EQ(CountedStream::made, 1);
    EXPECT_EQ(CountedStream::live, 0);
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
}

TEST(Reflow, ChosenFilesAndWidthsEndToEnd) {
    testutil::TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = c.file ? dir.Write("file.txt", *c.file) : dir / "missing/file.txt";
        FixedPitchMeasure measure;
        {
            SCOPED_TRACE("on the document");
            RichDocument doc;
            doc.SetLayout(&measure, c.columns);
            RunCase(c, doc, doc, path);
        }
        {
            SCOPED_TRACE("through the one-at-a-time operations");
            RichDocument doc;
            doc.SetLayout(&measure, c.columns);
            PlainView view{doc};
            RunCase(c, view, doc, path);
        }
    }
}

TEST(Reflow, ACancelledDialogLeavesTheViewEmptyAndLoadsNothing) {
    RichDocument doc;
    doc.SetText("earlier run");
    FixedPicker picker{"/nonexistent", false};
    const FixedEdit edit{"not even a number"};
    CountedStream::made = 0;
    EXPECT_EQ(testutil::RaisedBy([&] { RunReflow<CountedStream>(doc, picker, edit); }), Raised{});
    EXPECT_EQ(doc.Text(), "");
    EXPECT_EQ(CountedStream::made, 0);
}

// The document as the procedure's view, keeping what it was handed: the file's text as shared
// bytes and the chunks described over them, to look at after the run.
struct Keeping {
    RichDocument& doc;
    SharedText shared;
    std::optional<ChunkText> chunks;
    void Clear() { doc.Clear(); }
    void SetText(const SharedText& text) {
        shared = text;
        doc.SetText(text);
    }
    void SetText(const ChunkText& described) {
        chunks = described;
        doc.SetText(described);
    }
    std::int64_t Length() const { return doc.Length(); }
    void ReplaceLine(std::int64_t line, std::string_view text) { doc.ReplaceLine(line, text); }
    void SetSelStart(std::int64_t p) { doc.SetSelStart(p); }
    void SetSelLength(std::int64_t n) { doc.SetSelLength(n); }
    void SetSelColour(TColor colour) { doc.SetSelColour(colour); }
    void ColourEvery(std::int64_t stride, std::int64_t last, TColor colour) { doc.ColourEvery(stride, last, colour); }
};

// What the view holds after a run beyond its text and colours: the file's bytes, shared rather
// than copied and alive after the stream is gone; the chunks described over those same bytes;
// and the selection where the last colouring step left it (at the very end of the text when the
// last blue point is there, as after the red selection that runs the file's size past a zero byte).
TEST(Reflow, LeavesItsViewHoldingTheFilesBytesAndTheLastSelection) {
    struct Row {
        std::string file;
        std::string width;
        Outcome expected;
        Pos selStart, selLength;
        std::optional<std::pair<Pos, Pos>> chunks;  // the width and count of the described chunks
    };
    const std::vector<Row> rows = {
        {std::string("AB\0CD", 5), "5", {kNothing, "AB", {Red(0, 1)}}, 0, 2, std::nullopt},
        {std::string("AB\0CD", 5), "2", {kNothing, "AB\r\n\r\n\r\n", {Blue(0), Blue(4)}}, 8, 0, std::pair<Pos, Pos>{2, 3}},
        {"ABC", "1", {kNothing, "A\r\nB\r\nC\r\n\r\n", {Blue(0), Blue(3), Blue(6), Blue(9)}}, 9, 1, std::pair<Pos, Pos>{1, 4}},
        {"", "-1", {kNothing, "\r\n", {Blue(0, 1)}}, 2, 0, std::nullopt},
        {"", "-2", {kDivByZero, "\r\n", {}}, 2, 0, std::nullopt},
        {"AB", "0", {kDivByZero, "AB", {}}, 0, 0, std::nullopt},
        {"AB", "x", {ConvertError("x"), "", {}}, 0, 0, std::nullopt},
    };
    testutil::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.file), "\" width \"", row.width, '"'));
        RichDocument doc;
        Keeping view{doc, {}, {}};
        FixedPicker picker{dir.Write("file", row.file)};
        const FixedEdit edit{row.width};
        const Raised raised = testutil::RaisedBy([&] { RunReflow(view, picker, edit); });
        EXPECT_EQ(testutil::OutcomeOf(doc, raised), row.expected);
        EXPECT_EQ(doc.SelStart(), row.selStart);
        EXPECT_EQ(doc.SelLength(), row.selLength);
        EXPECT_NO_THROW(doc.Check());
        const std::string source = row.file.substr(0, row.file.find('\0'));
        if (!source.empty() && row.expected.raised.className != "EConvertError") {
            EXPECT_NE(view.shared.owner, nullptr);
            EXPECT_EQ(std::string(view.shared.bytes), source);
        }
        ASSERT_EQ(view.chunks.has_value(), row.chunks.has_value());
        if (view.chunks) {
            EXPECT_EQ(view.chunks->source.bytes.data(), view.shared.bytes.data()) << "the chunks are not described over the shared bytes";
            EXPECT_EQ(std::make_pair(view.chunks->width, view.chunks->count), *row.chunks);
        }
    }
}

}  // namespace
