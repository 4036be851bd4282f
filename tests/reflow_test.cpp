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
#include <vector>

#include "ProcedureFakes.h"
#include "TestSupport.h"
#include "core/ChunkText.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using fakes::PlainView;
using testutil::ColourRun;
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
    std::string text;
    std::vector<ColourRun> colours;
    Raised raised;  // the message may name the file as $FILE
};

const Raised kNothing{};
const Raised kDivByZero{"EDivByZero", "Division by zero"};
Raised ConvertError(const std::string& text) { return {"EConvertError", Str('\'', text, "' is not a valid integer value")}; }
const Raised kOpenError{"EFOpenError", "Cannot open file $FILE"};
const std::string kTwenty = "ABCDEFGHIJKLMNOPQRST";

// The chunks of a source, each followed by CR LF, cut here with substr: what the view's whole text
// must be for a width below the file's size, whatever the file holds.
std::string Chunked(const std::string& source, std::size_t width, std::size_t size) {
    std::string out;
    for (std::size_t k = 0; k <= size / width; ++k) {
        out += k * width < source.size() ? source.substr(k * width, width) : std::string();
        out += "\r\n";
    }
    return out;
}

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
        {"7 bytes by 2", "ABCDEFG", "2", 20, "AB\r\nCD\r\nEF\r\nG\r\n", {Blue(0), Blue(4), Blue(8), Blue(12)}, kNothing},
        {"8 bytes by 2: an empty last chunk, its CR blue", "ABCDEFGH", "2", 20, "AB\r\nCD\r\nEF\r\nGH\r\n\r\n", {Blue(0), Blue(4), Blue(8), Blue(12), Blue(16)}, kNothing},
        {"3 bytes by 2", "ABC", "2", 20, "AB\r\nC\r\n", {Blue(0), Blue(4)}, kNothing},
        {"3 bytes by 3: red", "ABC", "3", 20, "ABC", {Red(0, 2)}, kNothing},
        {"3 bytes by 1000: red", "ABC", "1000", 20, "ABC", {Red(0, 2)}, kNothing},
        {"3 bytes by the largest width", "ABC", "2147483647", 20, "ABC", {Red(0, 2)}, kNothing},
        {"an empty file by the default width", "", "2", 20, "", {}, kNothing},
        {"an empty file by 0: 0 is not below 0", "", "0", 20, "", {}, kNothing},
        {"a zero byte: the chunks after it are empty, 8 is past the end", std::string("AB\0CD", 5), "2", 20, "AB\r\n\r\n\r\n", {Blue(0), Blue(4)}, kNothing},
        {"a zero byte: red runs over the file's size, not the text's", std::string("AB\0CD", 5), "5", 20, "AB", {Red(0, 1)}, kNothing},
        {"a zero byte first: nothing but breaks", std::string("\0AB", 3), "1", 20, "\r\n\r\n\r\n\r\n", {Blue(0), Blue(3), Blue(6)}, kNothing},
        {"width -1: no pass, every position blue", "ABC", "-1", 20, "ABC", {Blue(0, 2)}, kNothing},
        {"width -1 on an empty file: one pass", "", "-1", 20, "\r\n", {Blue(0, 1)}, kNothing},
        {"width -5 on 3 bytes: line 0 becomes a bare break", "ABC", "-5", 20, "\r\n", {Blue(0)}, kNothing},
        {"width -4 on 3 bytes: every second position", "ABC", "-4", 20, "\r\n", {Blue(0)}, kNothing},
        {"width -3 on 2 bytes", "AB", "-3", 20, "\r\n", {Blue(0, 1)}, kNothing},
        {"width -3 on 7 bytes: no pass", "ABCDEFG", "-3", 20, "ABCDEFG", {Blue(0, 6)}, kNothing},
        {"width -7 on a file with breaks: only line 0's characters go", "AB\r\nCD", "-7", 20, "\r\n\r\nCD", {Blue(0), Blue(5)}, kNothing},
        {"width -5 in a narrow view: only the first displayed line goes", "ABCD", "-5", 2, "\r\nCD", {Blue(0), Blue(3)}, kNothing},
        {"the smallest width", "ABC", "-2147483648", 20, "\r\n", {Blue(0)}, kNothing},
        {"width 0 on a non-empty file", "ABC", "0", 20, "ABC", {}, kDivByZero},
        {"width -2: raised after the passes", "ABCDEFG", "-2", 20, "ABCDEFG", {}, kDivByZero},
        {"width -2 on an empty file: the pass ran first", "", "-2", 20, "\r\n", {}, kDivByZero},
        {"width -2 on 1 byte", "A", "-2", 20, "\r\n", {}, kDivByZero},
        {"a space before the number", "ABC", " 12", 20, "ABC", {Red(0, 2)}, kNothing},
        {"a space after the number", "ABC", "12 ", 20, "", {}, ConvertError("12 ")},
        {"an empty width", "ABC", "", 20, "", {}, ConvertError("")},
        {"a decimal point", "ABC", "2.0", 20, "", {}, ConvertError("2.0")},
        {"width $10 is 16", kTwenty, "$10", 20, "ABCDEFGHIJKLMNOP\r\nQRST\r\n", {Blue(0), Blue(18)}, kNothing},
        {"width 0x10 is 16", kTwenty, "0x10", 20, "ABCDEFGHIJKLMNOP\r\nQRST\r\n", {Blue(0), Blue(18)}, kNothing},
        {"width 10 is ten", kTwenty, "10", 20, "ABCDEFGHIJ\r\nKLMNOPQRST\r\n\r\n", {Blue(0), Blue(12), Blue(24)}, kNothing},
        // The file's own breaks are bytes of the chunks like any other.
        {"a file with CR LF", "AB\r\nCD", "2", 20, "AB\r\n\r\n\r\nCD\r\n\r\n", {Blue(0), Blue(4), Blue(8), Blue(12)}, kNothing},
        {"a chunk ending in CR, the next starting with LF", "A\r\nB", "2", 20, "A\r\r\n\nB\r\n\r\n", {Blue(0), Blue(4), Blue(8)}, kNothing},
        {"a file with a lone LF", "A\nBC", "2", 20, "A\n\r\nBC\r\n\r\n", {Blue(0), Blue(4), Blue(8)}, kNothing},
        {"chunks wider than the view", "ABCDEFGHIJ", "4", 3, "ABCD\r\nEFGH\r\nIJ\r\n", {Blue(0), Blue(6), Blue(12)}, kNothing},
        {"a chunk splits a Big5 pair in a narrow view", "\xA4\x40\xA4\x41", "3", 2, "\xA4\x40\xA4\r\n\x41\r\n", {Blue(0), Blue(5)}, kNothing},
        // Files that lost bytes when the chunks replaced the view's displayed lines one by one.
        {"every byte but zero by 5", AllBytesButZero(), "5", 20, Chunked(AllBytesButZero(), 5, 255), BlueEvery(7, 255 + 2 * 52), kNothing},
        {"ASCII with a line break by 30 in a narrow view", kHello, "30", 8, "Hello world, this is ASCII tex\r\nt.\nSecond line\r\n", {Blue(0), Blue(32)}, kNothing},
        {"three LF lines by 10", kThreeLines, "10", 20, "first\nseco\r\nnd\nthird\n\r\n", {Blue(0), Blue(12)}, kNothing},
        {"Big5 by 24 in a view narrower than a chunk", kBig5, "24", 10, Chunked(kBig5, 24, 32), {Blue(0), Blue(26)}, kNothing},
        {"a missing file", std::nullopt, "2", 20, "", {}, kOpenError},
        {"a missing file is found out before the width", std::nullopt, "abc", 20, "", {}, kOpenError},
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

    Raised expected = c.raised;
    if (const auto at = expected.message.find("$FILE"); at != std::string::npos) expected.message.replace(at, 5, path);
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(Visible(doc.Text()), Visible(c.text));
    EXPECT_EQ(testutil::ColourRuns(doc), c.colours);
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

// The exact operations the procedure asks of its view, for the cases where the document's
// clamping would hide a difference: the red selection runs the file's size even where the text
// is shorter, the last blue step may select at the very end, and width -2 raises before any
// selection. It also keeps the shared text it is given, as a view may, to read after the run.
struct Recorder {
    std::vector<std::string> calls;
    std::int64_t length = 0;
    SharedText shared;
    void Clear() {
        calls.push_back("Clear");
        length = 0;
    }
    void SetText(const SharedText& text) {
        calls.push_back(Str("SetText ", Visible(std::string(text.bytes))));
        length = static_cast<std::int64_t>(text.bytes.size());
        shared = text;
    }
    void SetText(const ChunkText& chunks) {
        calls.push_back(Str("SetText chunks of ", Visible(std::string(chunks.source.bytes)), " by ", chunks.width, ", ", chunks.count, " of them"));
        length = chunks.Length();
    }
    std::int64_t Length() const { return length; }
    void ReplaceLine(std::int64_t line, std::string_view text) {
        calls.push_back(Str("ReplaceLine ", line, ' ', Visible(std::string(text))));
        length += static_cast<std::int64_t>(text.size());  // every line replaced here is empty or the whole text
    }
    void SetSelStart(std::int64_t p) { calls.push_back(Str("SetSelStart ", p)); }
    void SetSelLength(std::int64_t n) { calls.push_back(Str("SetSelLength ", n)); }
    void SetSelColour(TColor colour) { calls.push_back(Str("SetSelColour ", colour == clBlue ? "blue" : colour == clRed ? "red" : "?")); }
};

TEST(Reflow, AsksItsViewForExactlyTheseOperations) {
    struct Row {
        std::string file;
        std::string width;
        std::vector<std::string> calls;
        Raised raised;
    };
    const std::vector<Row> rows = {
        {std::string("AB\0CD", 5), "5", {"Clear", "SetText AB", "SetSelStart 0", "SetSelLength 5", "SetSelColour red"}, kNothing},
        {std::string("AB\0CD", 5), "2",
         {"Clear", "SetText AB", "SetText chunks of AB by 2, 3 of them", "SetSelStart 0", "SetSelLength 1", "SetSelColour blue", "SetSelStart 4",
          "SetSelLength 1", "SetSelColour blue", "SetSelStart 8", "SetSelLength 1", "SetSelColour blue"},
         kNothing},
        {"", "-1",
         {"Clear", "SetText ", "ReplaceLine 0 \\x0D\\x0A", "SetSelStart 0", "SetSelLength 1", "SetSelColour blue", "SetSelStart 1", "SetSelLength 1",
          "SetSelColour blue", "SetSelStart 2", "SetSelLength 1", "SetSelColour blue"},
         kNothing},
        {"", "-2", {"Clear", "SetText ", "ReplaceLine 0 \\x0D\\x0A"}, kDivByZero},
        {"AB", "0", {"Clear", "SetText AB"}, kDivByZero},
        {"AB", "x", {"Clear"}, ConvertError("x")},
    };
    testutil::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(Str('"', Visible(row.file), "\" width \"", row.width, '"'));
        Recorder view;
        FixedPicker picker{dir.Write("file", row.file)};
        const FixedEdit edit{row.width};
        EXPECT_EQ(testutil::RaisedBy([&] { RunReflow(view, picker, edit); }), row.raised);
        EXPECT_EQ(view.calls, row.calls);
        // The stream is gone; the bytes it shared live on while the view holds them.
        if (!view.shared.bytes.empty()) {
            EXPECT_NE(view.shared.owner, nullptr);
            EXPECT_EQ(std::string(view.shared.bytes), row.file.substr(0, row.file.find('\0')));
        }
    }
}

}  // namespace
