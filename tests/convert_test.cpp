// The chunk-width text: which texts convert, to what, and the error for every other text.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WidthTexts.h"
#include "core/Convert.h"

namespace {

using namespace bytefold;
using testutil::WidthText;
using testutil::WidthTexts;

TEST(Convert, AcceptsExactlyTheDocumentedFormWithTheErrorTextAsTyped) {
    for (const WidthText& row : WidthTexts()) {
        SCOPED_TRACE(testutil::Str("text \"", testutil::Visible(row.text), '"'));
        // Both sides are optionals, so a text wrongly refused fails here just as a wrong number
        // does.
        EXPECT_EQ(TryStrToInt(row.text), row.value);
        // This asks whether a value is present, so an expected 0 still takes this branch.
        if (row.value) {
            EXPECT_EQ(StrToInt(row.text), *row.value);
        } else {
            // The message holds the raw text, not its Visible form: a refused "2 " must keep its
            // trailing space inside the quotes.
            const testutil::Raised expected{"EConvertError", testutil::Str('\'', row.text, "' is not a valid integer value")};
            EXPECT_EQ(testutil::RaisedBy([&] { StrToInt(row.text); }), expected);
        }
    }
}

}  // namespace
