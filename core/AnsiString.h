// AnsiString: an 8-bit byte string with 1-based indexes; lengths count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/BigAlloc.h"

namespace bytefold {

class AnsiString {
public:
    // A whole file can live in one: its memory comes from BigAlloc.
    using Bytes = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

    AnsiString() = default;
    // From a zero-terminated buffer: stops at the first zero byte.
    AnsiString(const char* zeroTerminated) : s_(zeroTerminated ? zeroTerminated : "") {}
    // From a buffer of known size: stops at the first zero byte within it, or takes all of it.
    static AnsiString FromBuffer(const void* data, std::size_t size) { return AnsiString(UpToZero(data, size)); }
    // The bytes of the buffer before its first zero byte, or all of them.
    static std::string_view UpToZero(const void* data, std::size_t size);
    // Exactly these bytes, zero bytes included (for building text, not for reading C strings).
    explicit AnsiString(const std::string& bytes) : s_(bytes.data(), bytes.size()) {}
    explicit AnsiString(std::string_view bytes) : s_(bytes.data(), bytes.size()) {}

    std::int64_t Length() const { return static_cast<std::int64_t>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    const char* c_str() const { return s_.c_str(); }
    std::string str() const { return std::string(s_.data(), s_.size()); }
    std::string_view view() const { return {s_.data(), s_.size()}; }
    operator std::string_view() const { return view(); }

    // The bytes from 1-based index on, at most count of them; empty when index is below 1
    // or beyond the length, or count is negative.
    AnsiString SubString(std::int64_t index, std::int64_t count) const { return AnsiString(Part(view(), index, count)); }
    static std::string_view Part(std::string_view text, std::int64_t index, std::int64_t count);

    AnsiString& operator+=(std::string_view more) { s_.append(more); return *this; }
    friend AnsiString operator+(AnsiString a, std::string_view b) { a += b; return a; }
    friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.s_ == b.s_; }
    friend bool operator==(const AnsiString& a, std::string_view b) { return a.view() == b; }

private:
    Bytes s_;
};

inline std::string_view AnsiString::Part(std::string_view text, std::int64_t index, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (index < 1 || index > length || count < 0) return {};
    const std::int64_t available = length - (index - 1);
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count < available ? count : available));
}

}  // namespace bytefold
