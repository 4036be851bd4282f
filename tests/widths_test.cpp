// Every width a person can type, on the smallest files: an empty one, one byte, seven bytes. Each
// width text goes through the whole procedure (a real file, the document as the view with its
// shared and described texts and bulk colouring, and the plain view) and must end as the reference
// procedure does: same text, same colours, same error. The sanitizer build runs this too, so no
// width may reach undefined behaviour on the way (a division by zero, an overflow, a wrapped count).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ProcedureFakes.h"
#include "TestSupport.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using fakes::PlainView;
using testutil::Raised;
using testutil::Str;
using testutil::Visible;


// The texts of the conversion table, then the extremes of the 32-bit range and around zero.
const std::vector<std::string>& WidthTexts() {
    static const std::vector<std::string> texts = {
        "0", "2", "12", " 12", "     12", "+5", "-5", "  -5", "-0", "+0", "007", "-007", "0000000000000000000000000042",
        "2147483647", "+2147483647", "00002147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
        "99999999999999999999999",
        "$10", "x10", "X10", "0x10", "0X10", "  $10", "$ff", "$fF", "0xAbC", "$0", "$7FFFFFFF", "$80000000", "$FFFFFFFF", "$fffffffe",
        "$0FFFFFFF", "$0FFFFFFFF", "$000000000000000000001", "0x0000000000FFFFFFFF", "$100000000", "$FFFFFFFFF", "$1FFFFFFF0",
        "$", "x", "X", "0x", "0X", "-$10", "+$10", "-0x10", "$-10", "$+10", "$ 10", "0 x10", "00x10", "$$10", "0x0x10", "$1G", "$g", "h10",
        "10h", "#10",
        "-", "+", "- 5", "+-5", "--5", "5-",
        "12 ", " 12 ", "$10 ", "1.0", "1.", "1,000", "1e3", "12a", "12\n", std::string("12\0", 3),
        "", " ", "   ", "\t12", "\n12", "\r12", "\xA0" "12", "\xEF\xBC\x91\xEF\xBC\x92", "abc", "1 2",
        // the extremes
        "-2147483648", "-2147483647", "-3", "-2", "-1", "0", "1", "2", "6", "7", "8", "2147483646", "2147483647", "$FFFFFFFF", "$FFFFFFFE",
        "$7FFFFFFF", "$80000000", "$80000001",
    };
    return texts;
}

struct Result {
    Raised raised;
    std::string text;
    std::vector<TColor> colours;
    friend bool operator==(const Result&, const Result&) = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    os << r.raised << ", text \"" << Visible(r.text) << "\", colours";
    for (const TColor c : r.colours) os << ' ' << std::hex << c << std::dec;
    return os;
}

template <class View>
Result Click(View& view, RichDocument& doc, const std::string& path, const std::string& width) {
    FixedPicker picker{path};
    const FixedEdit edit{width};
    Result r;
    r.raised = testutil::RaisedBy([&] { RunReflow(view, picker, edit); });
    r.text = doc.Text();
    for (Pos p = 0; p < doc.Length(); ++p) r.colours.push_back(doc.ColourAt(p));
    return r;
}

TEST(Widths, EveryTypedWidthOnTheSmallestFilesEndsAsTheReferenceDoes) {
    testutil::TempDir dir;
    const std::vector<std::string> files = {"", "A", "ABCDEFG"};
    for (const std::string& bytes : files) {
        const std::string path = dir.Write("file.txt", bytes);
        for (const int columns : {20, 1}) {
            for (const std::string& width : WidthTexts()) {
                SCOPED_TRACE(Str("file \"", bytes, "\", width \"", Visible(width), "\", view ", columns, " wide"));
                FixedPitchMeasure measure;
                RichDocument doc;
                doc.SetLayout(&measure, columns);
                const reference::Outcome want = reference::RunProcedure(bytes, width, columns, doc.DefaultColour());
                const Result expected{{want.errorClass, want.errorMessage}, want.text, want.colours};
                EXPECT_EQ(Click(doc, doc, path, width), expected) << "on the document";
                PlainView plain{doc};
                EXPECT_EQ(Click(plain, doc, path, width), expected) << "through the plain view";
            }
        }
    }
}

// The reference is a judge only if it is right: a few widths whose outcome is plain to see.
TEST(Widths, TheExtremesOnSevenBytesAsTheRulesSayThem) {
    testutil::TempDir dir;
    const std::string path = dir.Write("file.txt", "ABCDEFG");
    const Raised none{};
    const Raised divByZero{"EDivByZero", "Division by zero"};
    const TColor b = clBlue, r = clRed, o = RichDocument().DefaultColour();
    struct Row {
        std::string width;
        Result expected;
    };
    const std::vector<Row> rows = {
        {"-2147483648", {none, "\r\n", {b, o}}},  // n = 0: one pass, a bare break; stride 2147483646
        {"-2", {divByZero, "ABCDEFG", {o, o, o, o, o, o, o}}},
        {"-1", {none, "ABCDEFG", {b, b, b, b, b, b, b}}},  // no pass; every position
        {"0", {divByZero, "ABCDEFG", {o, o, o, o, o, o, o}}},
        {"1", {none, "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n\r\n", {b, o, o, b, o, o, b, o, o, b, o, o, b, o, o, b, o, o, b, o, o, b, o}}},
        {"7", {none, "ABCDEFG", {r, r, r, r, r, r, r}}},
        {"2147483647", {none, "ABCDEFG", {r, r, r, r, r, r, r}}},
        {"$7FFFFFFF", {none, "ABCDEFG", {r, r, r, r, r, r, r}}},
        {"$FFFFFFFF", {none, "ABCDEFG", {b, b, b, b, b, b, b}}},  // -1
        {"$80000000", {none, "\r\n", {b, o}}},                    // the smallest width again
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        RichDocument doc;
        EXPECT_EQ(Click(doc, doc, path, row.width), row.expected);
        EXPECT_EQ(reference::RunProcedure("ABCDEFG", row.width, 20, doc.DefaultColour()).text, row.expected.text);
    }
}

}  // namespace
