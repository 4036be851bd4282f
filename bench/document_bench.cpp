// Micro-benchmarks of the document operations a run and the view lean on.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "document/RichDocument.h"

namespace {

using namespace bytefold;

std::string Letters(std::size_t n) {
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i) s[i] = (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
    return s;
}

// A run's work on the document: the chunk text and the blue points, for a 64 MiB source.
void BM_ChunksAndColours(benchmark::State& state) {
    static const std::string source = Letters(64 << 20);
    const Pos width = state.range(0);
    RichDocument doc;
    for (auto _ : state) {
        doc.SetText(ChunkText{SharedText{source, nullptr}, width, static_cast<Pos>(source.size()) / width + 1});
        doc.ColourEvery(width + 2, doc.Length(), clBlue);
        benchmark::DoNotOptimize(doc.Length());
    }
}
BENCHMARK(BM_ChunksAndColours)->Arg(1)->Arg(2)->Arg(80)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The line that holds a position, in a chunk text whose chunks wrap (a view 20 units wide).
void BM_LineAtInWrappedChunks(benchmark::State& state) {
    static const std::string source = Letters(64 << 20);
    RichDocument doc;
    doc.SetText(ChunkText{SharedText{source, nullptr}, state.range(0), static_cast<Pos>(source.size()) / state.range(0) + 1});
    Pos p = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.LineAt(p));
        p = (p + 7919 * 1031) % doc.Length();
    }
}
BENCHMARK(BM_LineAtInWrappedChunks)->Arg(80)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Walking up a page at a time through one long paragraph (a whole file without a break).
void BM_PreviousLineInALongParagraph(benchmark::State& state) {
    static const std::string source = Letters(16 << 20);
    RichDocument doc;
    doc.SetText(SharedText{source, nullptr});
    LineSpan line = doc.LineAt(doc.Length());
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const auto previous = doc.PreviousLine(line);
            line = previous ? *previous : doc.LineAt(doc.Length());
        }
    }
}
BENCHMARK(BM_PreviousLineInALongParagraph)->Unit(benchmark::kMicrosecond);

// Bytes of Big5 text: pairs of a lead and a trail, with a space or a lone lead byte now and then.
std::string Big5Text(std::size_t n) {
    std::string s(n, ' ');
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = seed >> 8;
        if (r % 13 == 0) continue;  // a space pair
        s[i] = static_cast<char>(0xA1 + r % 0x5D);
        s[i + 1] = static_cast<char>(r % 5 == 0 ? 0x20 : 0x40 + (r >> 8) % 0x3F);  // sometimes no trail: a lone lead
    }
    return s;
}

// Laying out displayed lines one after the other through a long Big5 paragraph: the character
// step and the pair test of the layout's inner loop.
void BM_LayOutBig5Lines(benchmark::State& state) {
    static const std::string source = Big5Text(16 << 20);
    RichDocument doc;
    doc.SetText(SharedText{source, nullptr});
    doc.SetLayout(nullptr, static_cast<int>(state.range(0)));
    LineSpan line = doc.LineAt(0);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const auto next = doc.NextLine(line);
            line = next ? *next : doc.LineAt(0);
        }
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_LayOutBig5Lines)->Arg(80)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Copying a megabyte out of a chunk text from scattered places: what saving and the clipboard read.
void BM_CopyOutChunks(benchmark::State& state) {
    static const std::string source = Letters(64 << 20);
    const Pos width = state.range(0);
    RichDocument doc;
    doc.SetText(ChunkText{SharedText{source, nullptr}, width, static_cast<Pos>(source.size()) / width + 1});
    std::vector<unsigned char> out(1 << 20);
    Pos p = 0;
    for (auto _ : state) {
        doc.Pieces().CopyOut(p, static_cast<Pos>(out.size()), out.data());
        benchmark::DoNotOptimize(out.data());
        p = (p + 7919 * 1031) % (doc.Length() - static_cast<Pos>(out.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_CopyOutChunks)->Arg(2)->Arg(80)->Unit(benchmark::kMicrosecond);

// Reading bytes one at a time from scattered places in a chunk text typed in at 10,000 places.
void BM_ByteAtAfterEdits(benchmark::State& state) {
    static const std::string source = Letters(64 << 20);
    RichDocument doc;
    doc.SetText(ChunkText{SharedText{source, nullptr}, 80, static_cast<Pos>(source.size()) / 80 + 1});
    Pos p = 0;
    for (int i = 0; i < 10000; ++i) {
        doc.Insert(p, "x");
        p = (p + 104729 * 17) % doc.Length();
    }
    for (auto _ : state) {
        unsigned sum = 0;
        for (Pos q = p; q < p + 4096; ++q) sum += doc.ByteAt(q);
        benchmark::DoNotOptimize(sum);
        p = (p + 7919 * 1031) % (doc.Length() - 4096);
    }
}
BENCHMARK(BM_ByteAtAfterEdits)->Unit(benchmark::kMicrosecond);

// Typing at scattered places in a big chunk text, each keystroke a piece or two more.
void BM_ScatteredEdits(benchmark::State& state) {
    static const std::string source = Letters(64 << 20);
    RichDocument doc;
    doc.SetText(ChunkText{SharedText{source, nullptr}, 2, static_cast<Pos>(source.size()) / 2 + 1});
    Pos p = 0;
    for (auto _ : state) {
        doc.Insert(p, "x");
        p = (p + 104729 * 17) % doc.Length();
    }
    state.counters["pieces"] = static_cast<double>(doc.Pieces().PieceCount());
}
BENCHMARK(BM_ScatteredEdits)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A keystroke after 100,000 scattered edits in a 1 GiB text (some 200,000 pieces): what a user
// who has typed all over a big file waits for at each further key, undo bookkeeping included.
// The text is an anonymous mapping never written, so its pages are the kernel's one zero page:
// the pieces are what this measures, not the bytes. Reports each key's median and worst time.
void BM_KeystrokeAfterManyEdits(benchmark::State& state) {
    constexpr std::size_t kSize = std::size_t{1} << 30;
    void* text = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (text == MAP_FAILED) {
        state.SkipWithError("no address space for 1 GiB");
        return;
    }
    RichDocument doc;
    doc.SetText(SharedText{std::string_view(static_cast<const char*>(text), kSize), nullptr});
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto scattered = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<Pos>(seed % static_cast<std::uint64_t>(doc.Length()));
    };
    for (int i = 0; i < 100000; ++i) doc.Edit(scattered(), 0, "x", EditKind::Typing);
    const auto piecesBefore = doc.Pieces().PieceCount();
    // Wall time is what the user waits; the thread's CPU time leaves out a shared machine's other work.
    const auto cpuMicros = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const Pos at = scattered();
        const double cpuStart = cpuMicros();
        const auto start = std::chrono::steady_clock::now();
        doc.Edit(at, 1, "y", EditKind::Typing);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        cpu.push_back(cpuMicros() - cpuStart);
        wall.push_back(took.count());
        state.SetIterationTime(took.count() / 1e6);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["pieces_before"] = static_cast<double>(piecesBefore);
    if (!wall.empty()) {
        state.counters["median_us"] = wall[wall.size() / 2];
        state.counters["max_us"] = wall.back();
        state.counters["median_cpu_us"] = cpu[cpu.size() / 2];
        state.counters["max_cpu_us"] = cpu.back();
    }
    doc.Clear();
    ::munmap(text, kSize);
}
BENCHMARK(BM_KeystrokeAfterManyEdits)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
