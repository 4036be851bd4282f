// maketext: writes a benchmark input of exactly BYTES bytes, never with a zero byte (the program stops
// reading at the first one). Fixed seed, so every run writes the same file.
//   oneline  letters and spaces, no line break (also what `maketext BYTES FILE` writes)
//   words    lines of words ending in LF, 20-100 bytes each
//   big5     lines of Big5 double-byte characters with some ASCII words and spaces, ending in CR LF
//   binary   random bytes 1..255
//   big5line   big5's text without line breaks: one paragraph of BYTES bytes
//   binaryline random bytes 1..255 but CR and LF: one paragraph
// A line that would pass BYTES is cut short but still ends in its line break.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace {

using Random = std::mt19937;
constexpr std::size_t kWriteBlock = 1u << 20;

// Exactly n bytes of words of 1-9 letters with single spaces between, no space at either end.
void AppendWords(Random& random, std::string& out, long long n) {
    while (n > 0) {
        long long word = std::min(1 + static_cast<long long>(random() % 9), n);
        if (n - word == 1) ++word;  // a lone space would be left for the end
        for (long long i = 0; i < word; ++i) out += static_cast<char>('a' + random() % 26);
        n -= word;
        if (n > 0) {
            out += ' ';
            --n;
        }
    }
}

// Exactly n bytes: mostly Big5 characters (lead 0xA4-0xC6, trail 0x40-0x7E or 0xA1-0xFE), now and
// then an ASCII word and a space; a single byte left over becomes a letter.
void AppendBig5(Random& random, std::string& out, long long n) {
    while (n > 0) {
        if (n >= 2 && random() % 8 != 0) {
            const auto trail = static_cast<unsigned>(random() % 157);
            out += static_cast<char>(0xA4 + random() % 35);
            out += static_cast<char>(trail < 63 ? 0x40 + trail : 0xA1 + (trail - 63));
            n -= 2;
        } else {
            const long long word = std::min(1 + static_cast<long long>(random() % 8), n);
            for (long long i = 0; i < word; ++i) out += static_cast<char>('a' + random() % 26);
            n -= word;
            if (n > 0) {
                out += ' ';
                --n;
            }
        }
    }
}

// Lines of 20-100 bytes (break included) until the block is full or `room` bytes are used.
template <typename Body>
void AppendLines(Random& random, std::string& out, long long room, std::string_view lineBreak, Body body) {
    const long long brk = static_cast<long long>(lineBreak.size());
    while (out.size() < kWriteBlock && room > 0) {
        const long long length = std::min(20 + static_cast<long long>(random() % 81), room);
        if (length > brk) body(random, out, length - brk);
        out += lineBreak.substr(static_cast<std::size_t>(std::max<long long>(brk - length, 0)));
        room -= length;
    }
}

// Up to one block of the shape, never more than `room` bytes.
void Fill(std::string_view shape, Random& random, std::string& out, long long room) {
    if (shape == "oneline") {
        // Kept exactly as the first version wrote it (a block of whole words, cut at the end), so
        // files made before and after are the same.
        while (out.size() < kWriteBlock) {
            const int word = 1 + static_cast<int>(random() % 9);
            for (int i = 0; i < word; ++i) out += static_cast<char>('a' + random() % 26);
            out += ' ';
        }
        if (static_cast<long long>(out.size()) > room) out.resize(static_cast<std::size_t>(room));
    } else if (shape == "words") {
        AppendLines(random, out, room, "\n", AppendWords);
    } else if (shape == "big5") {
        AppendLines(random, out, room, "\r\n", AppendBig5);
    } else if (shape == "big5line") {
        // Whole characters only, so no block boundary cuts a pair.
        AppendBig5(random, out, std::min<long long>(static_cast<long long>(kWriteBlock), room));
    } else {  // binary, binaryline
        const bool breaks = shape == "binary";
        const long long n = std::min<long long>(static_cast<long long>(kWriteBlock), room);
        while (static_cast<long long>(out.size()) < n) {
            // Four bytes per draw; a zero byte (and for binaryline a CR or LF) is dropped, which
            // leaves the others equally likely.
            const auto r = static_cast<std::uint32_t>(random());
            for (int i = 0; i < 4 && static_cast<long long>(out.size()) < n; ++i) {
                const unsigned char b = static_cast<unsigned char>(r >> (8 * i));
                if (b != 0 && (breaks || (b != '\r' && b != '\n'))) out += static_cast<char>(b);
            }
        }
    }
}

bool KnownShape(std::string_view shape) {
    return shape == "oneline" || shape == "words" || shape == "big5" || shape == "binary" || shape == "big5line" ||
           shape == "binaryline";
}

int Usage() {
    std::fprintf(stderr, "usage: maketext [oneline|words|big5|binary|big5line|binaryline] BYTES FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return Usage();
    const std::string_view shape = argc == 4 ? argv[1] : "oneline";
    const char* sizeText = argv[argc - 2];
    char* end = nullptr;
    const long long size = std::strtoll(sizeText, &end, 10);
    if (*sizeText == '\0' || *end != '\0' || size < 0) return Usage();
    if (!KnownShape(shape)) return Usage();
    std::FILE* out = std::fopen(argv[argc - 1], "wb");
    if (!out) return 1;
    Random random(12345);
    std::string block;
    block.reserve(kWriteBlock + 128);
    long long written = 0;
    while (written < size) {
        block.clear();
        Fill(shape, random, block, size - written);
        // A full disk must not pass for a finished file.
        if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
            std::fclose(out);
            return 1;
        }
        written += static_cast<long long>(block.size());
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
