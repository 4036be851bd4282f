// Width texts a person may type, each with the value it converts to or none when it is refused:
// what the conversion is held to, and the texts the whole procedure is run with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bytefold::testutil {

struct WidthText {
    std::string text;
    std::optional<std::int32_t> value;  // nothing: refused
};

inline const std::vector<WidthText>& WidthTexts() {
    using std::nullopt;
    static const std::vector<WidthText> rows = {
        // decimals, leading spaces, signs
        {"0", 0},
        {"2", 2},
        {"12", 12},
        {" 12", 12},
        {"     12", 12},
        {"+5", 5},
        {"-5", -5},
        {"  -5", -5},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {"-007", -7},
        {"0000000000000000000000000042", 42},
        // the 32-bit bounds, both ways
        {"2147483647", 2147483647},
        {"+2147483647", 2147483647},
        {"00002147483647", 2147483647},
        {"2147483648", nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", nullopt},
        {"4294967295", nullopt},
        {"4294967296", nullopt},  // would wrap to 0 in 32 bits
        {"99999999999999999999999", nullopt},
        // hex: five prefixes, no sign, either case, leading zeros, a 32-bit pattern
        {"$10", 16},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0X10", 16},
        {"  $10", 16},
        {"$ff", 255},
        {"$fF", 255},
        {"0xAbC", 0xABC},
        {"$0", 0},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$fffffffe", -2},
        {"$0FFFFFFF", 0x0FFFFFFF},
        {"$0FFFFFFFF", -1},  // the leading zero keeps the value at 0x0FFFFFFF before the last F
        {"$000000000000000000001", 1},
        {"0x0000000000FFFFFFFF", -1},
        {"$100000000", nullopt},  // a ninth digit after 0x10000000
        {"$FFFFFFFFF", nullopt},
        {"$1FFFFFFF0", nullopt},
        {"$", nullopt},
        {"x", nullopt},
        {"X", nullopt},
        {"0x", nullopt},
        {"0X", nullopt},
        {"-$10", nullopt},
        {"+$10", nullopt},
        {"-0x10", nullopt},
        {"$-10", nullopt},
        {"$+10", nullopt},
        {"$ 10", nullopt},
        {"0 x10", nullopt},
        {"00x10", nullopt},
        {"$$10", nullopt},
        {"0x0x10", nullopt},
        {"$1G", nullopt},
        {"$g", nullopt},
        {"h10", nullopt},
        {"10h", nullopt},
        {"#10", nullopt},
        // the sign goes directly before the digits, alone
        {"-", nullopt},
        {"+", nullopt},
        {"- 5", nullopt},
        {"+-5", nullopt},
        {"--5", nullopt},
        {"5-", nullopt},
        // nothing after the last digit
        {"12 ", nullopt},
        {" 12 ", nullopt},
        {"$10 ", nullopt},
        {"1.0", nullopt},
        {"1.", nullopt},
        {"1,000", nullopt},
        {"1e3", nullopt},
        {"12a", nullopt},
        {"12\n", nullopt},
        {std::string("12\0", 3), nullopt},
        // only spaces lead, and something must follow them
        {"", nullopt},
        {" ", nullopt},
        {"   ", nullopt},
        {"\t12", nullopt},
        {"\n12", nullopt},
        {"\r12", nullopt},
        {"\xA0" "12", nullopt},  // a no-break space is not a space
        {"\xEF\xBC\x91\xEF\xBC\x92", nullopt},  // full-width digits
        {"abc", nullopt},
        {"1 2", nullopt},
        // around zero and at the ends of the 32-bit range, where the procedure's arithmetic turns
        {"-2147483647", -2147483647},
        {"-3", -3},
        {"-2", -2},
        {"-1", -1},
        {"1", 1},
        {"6", 6},
        {"7", 7},
        {"8", 8},
        {"2147483646", 2147483646},
        {"$FFFFFFFE", -2},
        {"$80000001", -2147483647},
    };
    return rows;
}

}  // namespace bytefold::testutil
