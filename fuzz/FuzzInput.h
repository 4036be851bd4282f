// Reading a fuzzer's bytes as a sequence of small decisions; running out of bytes reads zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bytefold::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::size_t Remaining() const { return Empty() ? 0 : size_ - at_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    // In [lo, hi], from one byte.
    std::int64_t Between(std::int64_t lo, std::int64_t hi) { return lo + static_cast<std::int64_t>(Byte() % static_cast<std::uint64_t>(hi - lo + 1)); }
    // The rest of the bytes, as they are.
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(data_ + at_), Remaining());
        at_ = size_;
        return out;
    }
    std::string Raw(std::size_t n) {
        n = n < Remaining() ? n : Remaining();
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    // Text rich in what layout cares about: the low byte values stand for line breaks, spaces,
    // Big5 pairs and halves of them, zero bytes; every other value is itself.
    std::string Text(std::size_t most) {
        const std::size_t n = static_cast<std::size_t>(Between(0, static_cast<std::int64_t>(most)));
        std::string out;
        for (std::size_t k = 0; k < n && !Empty(); ++k) {
            static constexpr std::string_view kTokens[] = {"\r\n", "\r", "\n", " ", "  ", "\xA4\x40", "\xA4\xA1", "\xFE\xFE",
                                                           "\x81", "\xA4", std::string_view("\0", 1), "ab", "\x40", "\x7F", "\xA1", "\r\r\n"};
            const std::uint8_t b = Byte();
            if (b < 16) {
                out += kTokens[b];
            } else {
                out += static_cast<char>(b);
            }
        }
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace bytefold::fuzz
