// The view's paint cost: one page of scrolling and the paint that follows, in a view holding the
// result of a 64 MiB one-line file reflowed at width 2 (128 MiB, 32 Mi lines), against a small one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;

struct Picker {
    std::string path;
    bool Execute() const { return true; }
    std::string FileName() const { return path; }
};
struct Width {
    std::string_view Text() const { return "2"; }
};

// Form1 with the reflowed text of a one-line file of `size` bytes in its view.
TRichEdit& Reflowed(std::int64_t size) {
    static std::int64_t made = -1;
    if (made != size) {
        const std::string path = "/tmp/bytefold-window-bench.txt";
        {
            std::string text(static_cast<std::size_t>(size), 'a');
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 5) % 26);
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        Picker picker{path};
        RunReflow(*Form1->RichEdit1, picker, Width{});
        std::remove(path.c_str());
        made = size;
    }
    return *Form1->RichEdit1;
}

void BM_PageScrollPaint(benchmark::State& state) {
    RichView& view = Reflowed(state.range(0)).View();
    QImage image(view.size(), QImage::Format_RGB32);
    const Pos page = view.VisibleLineCount();
    view.ScrollLines(-(1 << 30));
    Pos direction = page;
    for (auto _ : state) {
        view.ScrollLines(direction);
        view.render(&image);
        if (view.TopLine() == 0 || view.TopLine() >= (state.range(0) / 2) - page) direction = -direction;
    }
    state.counters["lines"] = static_cast<double>(Form1->RichEdit1->Document().LineCount());
}
BENCHMARK(BM_PageScrollPaint)->Arg(1 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The same at the end of the big text, where a run leaves the view.
void BM_PageScrollPaintAtEnd(benchmark::State& state) {
    RichView& view = Reflowed(64 << 20).View();
    QImage image(view.size(), QImage::Format_RGB32);
    const Pos page = view.VisibleLineCount();
    view.ScrollLines(1 << 30);
    Pos direction = -page;
    for (auto _ : state) {
        view.ScrollLines(direction);
        direction = -direction;
        view.render(&image);
    }
}
BENCHMARK(BM_PageScrollPaintAtEnd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplicationScope application;
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    QApplication::processEvents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
