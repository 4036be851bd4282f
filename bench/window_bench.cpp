// The window's costs on big views: a page of scrolling and its paint, a keystroke with its repaint
// at the start, middle and end of a 1 GiB file re-broken at width 1 (a 3 GiB view), Ctrl+End then
// Ctrl+Home, and copying a whole view of a 64 MiB file to the clipboard.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/Unit1.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;

// Form1's view after a run on a one-line file of `size` bytes of letters and spaces at `width`.
RichView& Reflowed(std::int64_t size, int width) {
    static std::pair<std::int64_t, int> made{-1, 0};
    if (made != std::pair{size, width}) {
        const std::string path = "/tmp/bytefold-window-bench.txt";
        {
            std::string block(1 << 20, 'a');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 7 == 6 ? ' ' : static_cast<char>('a' + (i * 7 + i / 5) % 26);
            FILE* f = std::fopen(path.c_str(), "wb");
            for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
                std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()))), f);
            }
            std::fclose(f);
        }
        FixedPicker picker{path};
        RunReflow(*Form1->RichEdit1, picker, FixedEdit{std::to_string(width)});
        std::remove(path.c_str());
        made = {size, width};
    }
    return Form1->RichEdit1->View();
}

void Press(RichView& view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &press);
}

void BM_PageScrollPaint(benchmark::State& state) {
    RichView& view = Reflowed(state.range(0), 2);
    QImage image(view.size(), QImage::Format_RGB32);
    const Pos page = view.VisibleLineCount();
    view.ScrollLines(-(1 << 30));
    Pos direction = page;
    for (auto _ : state) {
        const Pos before = view.TopLine().start;
        view.ScrollLines(direction);
        view.render(&image);
        if (view.TopLine().start == before || view.TopLine().start == 0) direction = -direction;
    }
}
BENCHMARK(BM_PageScrollPaint)->Arg(1 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// One typed character and the repaint it asks for, at a fraction of the 1 GiB width-1 view.
void BM_KeystrokeInBigView(benchmark::State& state) {
    RichView& view = Reflowed(std::int64_t{1} << 30, 1);
    RichDocument& doc = view.Document();
    view.setFocus();
    QImage image(view.size(), QImage::Format_RGB32);
    const Pos at = doc.Length() / 2 * state.range(0);  // 0: start, 1: middle, 2: end
    doc.SetSelection(at, at);
    for (auto _ : state) {
        Press(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        view.render(&image);
    }
    state.SetLabel(state.range(0) == 0 ? "start" : state.range(0) == 1 ? "middle" : "end");
}
BENCHMARK(BM_KeystrokeInBigView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Ctrl+End and Ctrl+Home, each with its paint, in the 1 GiB width-1 view.
void BM_CtrlEndCtrlHome(benchmark::State& state) {
    RichView& view = Reflowed(std::int64_t{1} << 30, 1);
    view.setFocus();
    QImage image(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        Press(view, Qt::Key_End, Qt::ControlModifier);
        view.render(&image);
        Press(view, Qt::Key_Home, Qt::ControlModifier);
        view.render(&image);
    }
}
BENCHMARK(BM_CtrlEndCtrlHome)->Unit(benchmark::kMillisecond);

// Ctrl+A, Ctrl+C on the view of a 64 MiB file at width 2 (96 MiB of text).
void BM_CopyWholeView(benchmark::State& state) {
    RichView& view = Reflowed(64 << 20, 2);
    view.setFocus();
    for (auto _ : state) {
        Press(view, Qt::Key_A, Qt::ControlModifier);
        Press(view, Qt::Key_C, Qt::ControlModifier);
        benchmark::DoNotOptimize(QGuiApplication::clipboard()->text().size());
    }
}
BENCHMARK(BM_CopyWholeView)->Unit(benchmark::kMillisecond)->Iterations(3);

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
