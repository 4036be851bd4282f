// AnsiString: the rules of 8-bit text that the program relies on: lengths and indexes count bytes,
// indexes are 1-based, and a text read from a buffer ends at its first zero byte. The text itself
// lives in shared buffers (SharedText, the document's pieces), so this holds none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bytefold {

struct AnsiString {
    // The bytes of the buffer before its first zero byte, or all of them; no byte past `size` is read.
    static std::string_view UpToZero(const void* data, std::size_t size);
    // The bytes from 1-based index on, at most count of them; empty when index is below 1 or
    // beyond the length, or count is negative.
    static std::string_view Part(std::string_view text, std::int64_t index, std::int64_t count);
};

inline std::string_view AnsiString::Part(std::string_view text, std::int64_t index, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (index < 1 || index > length || count < 0) return {};
    const std::int64_t available = length - (index - 1);
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count < available ? count : available));
}

}  // namespace bytefold
