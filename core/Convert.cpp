/*
 * Turns text into a 32-bit integer. TryStrToInt skips leading spaces and picks hex or decimal by
 * the prefix; both parsers refuse bad input with nullopt, which StrToInt alone turns into an
 * exception.
 */
#include "core/Convert.h"

#include <string>

#include "core/Exceptions.h"

namespace bytefold {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        // Beyond 0x0FFFFFFF the shift by 4 would push set bits out. The value is tested, not the
        // digit count, so nine digits such as 000000001 still give 1.
        if (d < 0 || value > 0x0FFFFFFFu) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value);  // a 32-bit pattern: eight F digits are -1
}

std::optional<std::int32_t> ParseDecimal(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    // The negative side reaches one further: "-2147483648" passes, while "2147483648" is refused
    // at its last digit.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;  // stops before any overflow, however many digits
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty()) return std::nullopt;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') return ParseHex(rest.substr(1));
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) return ParseHex(rest.substr(2));
    // The sign is cut off here, so a second one reaches ParseDecimal as a non-digit: "+-5" is
    // refused.
    if (rest[0] == '-' || rest[0] == '+') return ParseDecimal(rest.substr(1), rest[0] == '-');
    return ParseDecimal(rest, false);
}

std::int32_t StrToInt(std::string_view text) {
    if (auto v = TryStrToInt(text)) return *v;
    throw EConvertError(messages::InvalidInteger(text));
}

}  // namespace bytefold
