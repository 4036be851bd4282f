// AnsiString: the 1-based "part of a text" and the end of a buffer's text at its first zero byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/AnsiString.h"

namespace {

using namespace bytefold;

TEST(AnsiString, PartTakesAtMostCountBytesFromAOneBasedIndex) {
    struct Row {
        std::string text;
        std::int64_t index;
        std::int64_t count;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"ABCDEFG", 1, 2, "AB"},
        {"ABCDEFG", 3, 2, "CD"},
        {"ABCDEFG", 7, 2, "G"},    // runs past the end: what is left
        {"ABCDEFG", 1, 7, "ABCDEFG"},
        {"ABCDEFG", 2, INT64_MAX, "BCDEFG"},
        {"ABCDEFG", 1, 0, ""},
        {"ABCDEFG", 0, 2, ""},     // below 1
        {"ABCDEFG", -1, 2, ""},
        {"ABCDEFG", INT64_MIN, 2, ""},
        {"ABCDEFG", 8, 2, ""},     // beyond the length
        {"ABCDEFG", INT64_MAX, 2, ""},
        {"ABCDEFG", 1, -1, ""},    // negative count
        {"ABCDEFG", 1, -2, ""},
        {"ABCDEFG", 1, INT64_MIN, ""},
        {"", 1, 2, ""},
        {"", 0, 0, ""},
        {std::string("A\0B", 3), 2, 2, std::string("\0B", 2)},  // a built text keeps its zero bytes
        {"\xA4\x40\xA4\x41", 2, 2, "\x40\xA4"},                  // bytes, not characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testutil::Str('"', testutil::Visible(row.text), "\" index ", row.index, " count ", row.count));
        EXPECT_EQ(std::string(AnsiString::Part(row.text, row.index, row.count)), row.expected);
    }
}

TEST(AnsiString, ABufferEndsAtItsFirstZeroByte) {
    struct Row {
        std::string buffer;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {std::string("AB\0CD", 5), "AB"},
        {std::string("\0ABC", 4), ""},
        {std::string("ABC\0", 4), "ABC"},
        {std::string("A\0\0B", 4), "A"},
        {"ABC", "ABC"},  // no zero byte: all of it
        {"\xFF\x80\xA4\x40", "\xFF\x80\xA4\x40"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testutil::Str('"', testutil::Visible(row.buffer), '"'));
        EXPECT_EQ(std::string(AnsiString::UpToZero(row.buffer.data(), row.buffer.size())), row.expected);
    }
    // The size bounds the search: no byte past it is read, zero or not.
    const char noZeroInRange[] = {'X', 'Y', 'Z', 'W'};
    EXPECT_EQ(std::string(AnsiString::UpToZero(noZeroInRange, 2)), "XY");
    EXPECT_TRUE(AnsiString::UpToZero(nullptr, 0).empty());
}

}  // namespace
