// The click procedure end to end: real files, the document as the view, a picker and an edit field
// standing in for the window. Every case runs twice: on the document as it is, which keeps the
// file's bytes shared, the chunks described over them and colours them in bulk, and through a view
// that copies the text, types the chunks in one by one and colours one position at a time, so
// that both ways are held to the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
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

// `keepsMapping`: the view keeps the file's bytes (the document does, the copying view does not),
// and the file is mapped, so the one descriptor of the mapping stays open with them.
template <class View>
void RunCase(const Case& c, View& view, RichDocument& doc, const std::string& path, bool keepsMapping) {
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
    const bool mapped = keepsMapping && c.file && !c.file->empty() && expected.raised.className != "EConvertError";
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore + (mapped ? 1 : 0));
    doc.Clear();
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore) << "the view let the bytes go, but not the descriptor";
}

TEST(Reflow, ChosenFilesAndWidthsEndToEnd) {
    testutil::TempDir dir;
    const bool leases = testutil::LeasesWorkIn(dir);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = c.file ? dir.Write("file.txt", *c.file) : dir / "missing/file.txt";
        FixedPitchMeasure measure;
        {
            SCOPED_TRACE("on the document");
            RichDocument doc;
            doc.SetLayout(&measure, c.columns);
            RunCase(c, doc, doc, path, leases);
        }
        {
            SCOPED_TRACE("through the one-at-a-time operations");
            RichDocument doc;
            doc.SetLayout(&measure, c.columns);
            PlainView view{doc};
            RunCase(c, view, doc, path, false);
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

// Sparse files past 2^31 bytes: ten bytes of text, then a hole up to the size. The size is 64-bit
// and the width 32-bit, so "whole" (all red) happens only below 2^31; past it the chunks are
// counted from the whole size (n = size / width) over the short text. Each case on the document
// and through the copying view, against the reference procedure on the same file, where the view
// stays small; a mapped file's descriptor goes with the bytes the view let go.
TEST(Reflow, SparseFilesPast2GiBAgainstTheReference) {
    testutil::TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: each file would be copied, gigabytes of it";
    const std::string head = "ten\r\nbytes";
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    const std::vector<std::pair<const char*, std::int64_t>> sizes = {
        {"10^9: whole at widths 10^9 and up", 1000000000},
        {"2 GiB - 1: whole at the largest width", 2 * kGiB - 1},
        {"2 GiB: two chunks at the largest width", 2 * kGiB},
        {"2 GiB + 5", 2 * kGiB + 5},
        {"4 GiB + 5: 5 in 32 bits", 4 * kGiB + 5},
        {"1 TiB", std::int64_t{1} << 40},
    };
    // Widths whose views stay small (positive ones cut even 1 TiB in at most some thousand chunks).
    const std::vector<std::string> widths = {"2147483647", "1000000000", "1073741824", "-1", "-2", "-2147483648", "0", "x"};
    FixedPitchMeasure measure;
    constexpr int kColumns = 20;
    for (const auto& [what, size] : sizes) {
        SCOPED_TRACE(what);
        std::string path;
        try {
            path = dir.Sparse("sparse", size, head);
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << "the temporary folder's file system cannot hold it: " << e.what();
        }
        for (const std::string& width : widths) {
            SCOPED_TRACE(Str("width ", width));
            RichDocument doc;
            doc.SetLayout(&measure, kColumns);
            const Outcome expected = reference::RunProcedureSized(head, size, width, kColumns, doc.DefaultColour());
            FixedPicker picker{path};
            const FixedEdit edit{width};
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            EXPECT_EQ(testutil::OutcomeOf(doc, testutil::RaisedBy([&] { RunReflow(doc, picker, edit); })), expected) << "on the document";
            EXPECT_NO_THROW(doc.Check());
            doc.Clear();
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            PlainView view{doc};
            EXPECT_EQ(testutil::OutcomeOf(doc, testutil::RaisedBy([&] { RunReflow(view, picker, edit); })), expected)
                << "through the one-at-a-time operations";
            EXPECT_NO_THROW(doc.Check());
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        }
        ::unlink(path.c_str());
    }
}

// 1 TiB at width 1: n + 1 = 2^40 + 1 chunks, the ten bytes of text one a chunk and the rest empty,
// a view of 2^41 + 12 positions. Judged by the document's own reading of a few places, never
// written out: its length, the head and tail of its text, its colour around every power of two
// and at both ends (blue exactly at the multiples of 3), and the selection the last blue point left.
TEST(Reflow, ATerabyteAtWidthOneIsDescribedToItsEnd) {
    testutil::TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: the file would be copied";
    const std::string head = "ten\r\nbytes";
    constexpr std::int64_t kSize = std::int64_t{1} << 40;
    std::string path;
    try {
        path = dir.Sparse("terabyte", kSize, head);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "the temporary folder's file system cannot hold it: " << e.what();
    }
    RichDocument doc;
    FixedPitchMeasure measure;
    doc.SetLayout(&measure, 20);
    FixedPicker picker{path};
    const FixedEdit edit{"1"};
    ASSERT_EQ(testutil::RaisedBy([&] { RunReflow(doc, picker, edit); }), Raised{});
    EXPECT_NO_THROW(doc.Check());

    const Pos length = doc.Length();
    ASSERT_EQ(length, 3 * 10 + 2 * (kSize + 1 - 10));
    EXPECT_EQ(doc.TextRange(0, 50), reference::Chunks(head, 1, 20));
    EXPECT_EQ(doc.TextRange(length - 10, 10), "\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(doc.TextRange(Pos{1} << 40, 4), "\r\n\r\n");
    std::vector<Pos> probes = {0, 1, 2, 3, 26, 27, 28, 29, 30, 31, 32, 33, 34};
    for (int bit = 31; bit <= 41; ++bit) {
        for (Pos d = -2; d <= 2; ++d) probes.push_back((Pos{1} << bit) + d);
    }
    for (Pos back = 1; back <= 6; ++back) probes.push_back(length - back);
    for (const Pos p : probes) {
        if (p >= length) continue;
        SCOPED_TRACE(p);
        EXPECT_EQ(doc.ColourAt(p), p % 3 == 0 ? clBlue : doc.DefaultColour());
    }
    // The last multiple of 3 inside the text is length - 2 (2^41 leaves 2 over 3).
    EXPECT_EQ(doc.SelStart(), length - 2);
    EXPECT_EQ(doc.SelLength(), 1);
}

}  // namespace
