// The chunk-width conversion against a second statement of its accepted form, written here in
// another way: by the shape of the text and the count of significant digits, not by accumulating
// a value digit by digit.
#include <charconv>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/Convert.h"
#include "core/Exceptions.h"

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool AllOf(std::string_view s, Pred pred) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// A digit string (at least one digit, every one decimal) compared as a number with a bound written
// in digits: shorter is smaller, equal lengths compare as text.
bool AtMost(std::string_view digits, std::string_view bound) {
    const std::string_view significant = WithoutLeadingZeros(digits);
    if (significant.size() != bound.size()) return significant.size() < bound.size();
    return significant <= bound;
}

std::optional<std::int32_t> Expected(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

    // Hexadecimal: one of five prefixes, then hex digits only. "A digit is refused once the value
    // so far exceeds 0x0FFFFFFF" means: at most eight digits after the leading zeros.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (!rest.starts_with(prefix)) continue;
        const std::string_view digits = rest.substr(prefix.size());
        if (digits.empty() || !AllOf(digits, IsHexDigit)) return std::nullopt;
        const std::string_view significant = WithoutLeadingZeros(digits);
        if (significant.size() > 8) return std::nullopt;
        std::uint32_t pattern = 0;
        if (!significant.empty()) std::from_chars(significant.data(), significant.data() + significant.size(), pattern, 16);
        return static_cast<std::int32_t>(pattern);
    }

    // Decimal: an optional sign directly before the digits, then digits only, within 32 signed bits.
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || !AllOf(rest, IsDecimalDigit)) return std::nullopt;
    if (!AtMost(rest, negative ? "2147483648" : "2147483647")) return std::nullopt;
    const std::string_view significant = WithoutLeadingZeros(rest);
    std::int64_t magnitude = 0;
    if (!significant.empty()) std::from_chars(significant.data(), significant.data() + significant.size(), magnitude);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "conversion disagrees: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = Expected(text);
    const std::optional<std::int32_t> got = bytefold::TryStrToInt(text);
    if (got != expected) Finding(expected ? (got ? "a different value" : "refused a valid text") : "accepted an invalid text");

    // The raising form: the same value, or the error with the text exactly as typed.
    try {
        const std::int32_t value = bytefold::StrToInt(text);
        if (!expected || value != *expected) Finding("StrToInt returned where it should not");
    } catch (const bytefold::EConvertError& e) {
        if (expected) Finding("StrToInt raised for a valid text");
        if (e.Message() != "'" + std::string(text) + "' is not a valid integer value") Finding("the error message");
    }
    return 0;
}
