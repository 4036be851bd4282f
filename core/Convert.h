// Text-to-integer conversion of the chunk width field.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bytefold {

// Accepts: leading spaces; then a decimal with an optional sign directly before its digits,
// from -2147483648 to 2147483647; or "$", "x", "X", "0x", "0X" and hex digits, no sign, taken
// as a 32-bit pattern (a digit is refused once the value so far exceeds 0x0FFFFFFF); nothing
// after the last digit. Returns nothing for any other text.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, raising EConvertError "'<text>' is not a valid integer value" on refusal.
std::int32_t StrToInt(std::string_view text);

}  // namespace bytefold
