// Micro-benchmarks of the document operations the click procedure leans on.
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

// Replacing displayed lines in increasing order, as the reflow does while the file's text lasts.
void BM_ReplaceLinesForward(benchmark::State& state) {
    const std::string text = Letters(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        RichDocument doc;
        doc.SetText(text);
        for (Pos i = 0; doc.Line(i) && doc.Line(i)->next >= 0; ++i) doc.ReplaceLine(i, "ab\r\n");
        benchmark::DoNotOptimize(doc.Length());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceLinesForward)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Colouring one position in every four, as the blue pass does.
void BM_ColourEveryFourth(benchmark::State& state) {
    RichDocument doc;
    doc.SetText(Letters(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        for (Pos p = 0; p <= doc.Length(); p += 4) {
            doc.SetSelStart(p);
            doc.SetSelLength(1);
            doc.SetSelColour(clBlue);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ColourEveryFourth)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

// Finding a line far down a document laid out from scratch.
void BM_LineCountFresh(benchmark::State& state) {
    RichDocument doc;
    doc.SetText(Letters(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        doc.SetLayout(nullptr, 20);
        benchmark::DoNotOptimize(doc.LineCount());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LineCountFresh)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
