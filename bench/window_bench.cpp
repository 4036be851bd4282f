// The window's costs on big views: a page of scrolling and its paint, a keystroke with its repaint
// at the start, middle and end of a 1 GiB file re-broken at width 1 (a 3 GiB view), Ctrl+End then
// Ctrl+Home, and the clipboard: copying, another program reading a copy (xclip, under xvfb-run with
// QT_QPA_PLATFORM=xcb; skipped elsewhere), pasting.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QStringDecoder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "app/Unit1.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;

enum class Shape { Letters, Big5 };

// A MiB of text of a shape: letters and spaces on one line, or Big5 characters in CR LF lines.
std::string Block(Shape shape) {
    std::string block(1 << 20, 'a');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 7 == 6 ? ' ' : static_cast<char>('a' + (i * 7 + i / 5) % 26);
    if (shape == Shape::Big5) {
        for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
            if (i % 64 == 62) {
                block[i] = '\r';
                block[i + 1] = '\n';
            } else {  // common characters: leads A4-C5, trails 40-7E
                block[i] = static_cast<char>(0xA4 + (i * 7 / 3) % 34);
                block[i + 1] = static_cast<char>(0x40 + (i * 13 / 5) % 63);
            }
        }
    }
    return block;
}

// Form1's view after a run on a file of `size` bytes of a shape at `width`.
RichView& Reflowed(std::int64_t size, int width, Shape shape = Shape::Letters) {
    static std::tuple<std::int64_t, int, Shape> made{-1, 0, Shape::Letters};
    if (made != std::tuple{size, width, shape}) {
        const std::string path = "/tmp/bytefold-window-bench.txt";
        {
            const std::string block = Block(shape);
            FILE* f = std::fopen(path.c_str(), "wb");
            for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
                std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()))), f);
            }
            std::fclose(f);
        }
        FixedPicker picker{path};
        RunReflow(*Form1->RichEdit1, picker, FixedEdit{std::to_string(width)});
        std::remove(path.c_str());
        made = {size, width, shape};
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

// Ctrl+A, Ctrl+C on the view of a 64 MiB file at width 2 (96 MiB of text), and this program
// reading the clipboard's text back.
void BM_CopyWholeViewAndReadIt_64MiB_width2(benchmark::State& state) {
    RichView& view = Reflowed(64 << 20, 2);
    view.setFocus();
    for (auto _ : state) {
        Press(view, Qt::Key_A, Qt::ControlModifier);
        Press(view, Qt::Key_C, Qt::ControlModifier);
        benchmark::DoNotOptimize(QGuiApplication::clipboard()->text().size());
    }
}
BENCHMARK(BM_CopyWholeViewAndReadIt_64MiB_width2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ctrl+A, Ctrl+C alone on the 6 GiB view of a 2 GiB - 1 file at width 1: nothing is converted
// until a program asks.
void BM_SelectAllCopy_2GiB_width1(benchmark::State& state) {
    RichView& view = Reflowed((std::int64_t{1} << 31) - 1, 1);
    view.setFocus();
    for (auto _ : state) {
        Press(view, Qt::Key_A, Qt::ControlModifier);
        Press(view, Qt::Key_C, Qt::ControlModifier);
    }
    state.counters["view_GiB"] = static_cast<double>(view.Document().Length()) / (1 << 30);
}
BENCHMARK(BM_SelectAllCopy_2GiB_width1)->Unit(benchmark::kMillisecond);

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end while this one's event loop goes on (it may be serving the clipboard).
void RunWhileServing(const QString& program, const QStringList& arguments, const QString& in, const QString& out) {
    QProcess process;
    if (!in.isEmpty()) process.setStandardInputFile(in);
    process.setStandardOutputFile(out);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (process.waitForStarted(10000)) loop.exec();
}

// Another program (xclip) reading the copied view of a 64 MiB Big5 file at width 80, against iconv
// decoding the same bytes from a file (the counter iconv_s, and their ratio); convert_s is this
// program's conversion alone, the rest is the X server's transfer and xclip's reading.
void BM_XclipReadsCopy_Big5_64MiB_width80(benchmark::State& state) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    RichView& view = Reflowed(64 << 20, 80, Shape::Big5);
    view.setFocus();
    Press(view, Qt::Key_A, Qt::ControlModifier);
    Press(view, Qt::Key_C, Qt::ControlModifier);
    const QString bytes = QStringLiteral("/tmp/bytefold-window-bench-view.txt"), text = QStringLiteral("/tmp/bytefold-window-bench-text.txt");
    {
        const std::string all = view.Document().Text();
        FILE* f = std::fopen(bytes.toLocal8Bit().constData(), "wb");
        std::fwrite(all.data(), 1, all.size(), f);
        std::fclose(f);
    }
    double iconv = 1e9;
    for (int i = 0; i < 3; ++i) {
        iconv = std::min(iconv, Seconds([&] { RunWhileServing("iconv", {"-c", "-f", "CP950", "-t", "UTF-8"}, bytes, "/dev/null"); }));
    }
    // This program's own share: the conversion to UTF-8 alone.
    const double convert = Seconds([] { benchmark::DoNotOptimize(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size()); });
    double xclip = 0;
    for (auto _ : state) {
        const double s = Seconds([&] { RunWhileServing("xclip", {"-o", "-selection", "clipboard"}, {}, text); });
        state.SetIterationTime(s);
        xclip += s;
    }
    state.counters["iconv_s"] = iconv;
    state.counters["convert_s"] = convert;
    state.counters["xclip_per_iconv"] = xclip / static_cast<double>(state.iterations()) / iconv;
    std::remove(bytes.toLocal8Bit().constData());
    std::remove(text.toLocal8Bit().constData());
}
BENCHMARK(BM_XclipReadsCopy_Big5_64MiB_width80)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Ctrl+V of another program's 64 MiB Big5 text (as it arrives, Unicode), encoded into the view.
void BM_PasteText_Big5_64MiB(benchmark::State& state) {
    RichView& view = Reflowed(1 << 10, 2);
    view.setFocus();
    {
        const std::string block = Block(Shape::Big5);
        std::string all;
        for (int i = 0; i < 64; ++i) all += block;
        QGuiApplication::clipboard()->setText(QStringDecoder("windows-950").decode(QByteArrayView(all.data(), static_cast<qsizetype>(all.size()))));
    }
    for (auto _ : state) {
        Press(view, Qt::Key_V, Qt::ControlModifier);
        state.PauseTiming();
        Press(view, Qt::Key_Z, Qt::ControlModifier);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PasteText_Big5_64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A round trip in the view of a 64 MiB Big5 file at width 80: Ctrl+A, Ctrl+C, Ctrl+End, Ctrl+V
// (the copy's own bytes, not decoded), then Ctrl+Z, untimed.
void BM_CopyPasteRoundTrip_Big5_64MiB_width80(benchmark::State& state) {
    RichView& view = Reflowed(64 << 20, 80, Shape::Big5);
    view.setFocus();
    for (auto _ : state) {
        Press(view, Qt::Key_A, Qt::ControlModifier);
        Press(view, Qt::Key_C, Qt::ControlModifier);
        Press(view, Qt::Key_End, Qt::ControlModifier);
        Press(view, Qt::Key_V, Qt::ControlModifier);
        state.PauseTiming();
        Press(view, Qt::Key_Z, Qt::ControlModifier);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyPasteRoundTrip_Big5_64MiB_width80)->Unit(benchmark::kMillisecond)->Iterations(3);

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
