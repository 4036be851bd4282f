// maketext: writes a one-line text of letters and spaces (no zero byte, no line break) for benchmarks.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: maketext BYTES FILE\n");
        return 2;
    }
    const long long size = std::atoll(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || size < 0) return 1;
    std::mt19937 random(12345);
    std::string block;
    long long written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1u << 20)) {
            const int word = 1 + static_cast<int>(random() % 9);
            for (int i = 0; i < word; ++i) block += static_cast<char>('a' + random() % 26);
            block += ' ';
        }
        const long long n = std::min<long long>(static_cast<long long>(block.size()), size - written);
        std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out);
        written += n;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
