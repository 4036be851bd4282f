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
#include "WidthTexts.h"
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


template <class View>
Outcome Click(View& view, RichDocument& doc, const std::string& path, const std::string& width) {
    FixedPicker picker{path};
    const FixedEdit edit{width};
    return testutil::OutcomeOf(doc, testutil::RaisedBy([&] { RunReflow(view, picker, edit); }));
}

TEST(Widths, EveryTypedWidthOnTheSmallestFilesEndsAsTheReferenceDoes) {
    testutil::TempDir dir;
    const std::vector<std::string> files = {"", "A", "ABCDEFG"};
    for (const std::string& bytes : files) {
        const std::string path = dir.Write("file.txt", bytes);
        for (const int columns : {20, 1}) {
            for (const testutil::WidthText& typed : testutil::WidthTexts()) {
                const std::string& width = typed.text;
                SCOPED_TRACE(Str("file \"", bytes, "\", width \"", Visible(width), "\", view ", columns, " wide"));
                FixedPitchMeasure measure;
                RichDocument doc;
                doc.SetLayout(&measure, columns);
                const Outcome expected = reference::RunProcedure(bytes, width, columns, doc.DefaultColour());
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
    const auto blue = [](Pos first, Pos last) { return ColourRun{first, last, clBlue}; };
    const std::vector<ColourRun> allRed{{0, 6, clRed}};
    struct Row {
        std::string width;
        Outcome expected;
    };
    const std::vector<Row> rows = {
        {"-2147483648", {none, "\r\n", {blue(0, 0)}}},  // n = 0: one pass, a bare break; stride 2147483646
        {"-2", {divByZero, "ABCDEFG", {}}},
        {"-1", {none, "ABCDEFG", {blue(0, 6)}}},  // no pass; every position
        {"0", {divByZero, "ABCDEFG", {}}},
        {"1", {none, "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n\r\n",
               {blue(0, 0), blue(3, 3), blue(6, 6), blue(9, 9), blue(12, 12), blue(15, 15), blue(18, 18), blue(21, 21)}}},
        {"7", {none, "ABCDEFG", allRed}},
        {"2147483647", {none, "ABCDEFG", allRed}},
        {"$7FFFFFFF", {none, "ABCDEFG", allRed}},
        {"$FFFFFFFF", {none, "ABCDEFG", {blue(0, 6)}}},  // -1
        {"$80000000", {none, "\r\n", {blue(0, 0)}}},   // the smallest width again
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        RichDocument doc;
        EXPECT_EQ(Click(doc, doc, path, row.width), row.expected);
        EXPECT_EQ(reference::RunProcedure("ABCDEFG", row.width, 20, doc.DefaultColour()), row.expected);
    }
}

}  // namespace
