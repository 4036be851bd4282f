// Micro-benchmarks of the document operations a run and the view lean on.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
