// The window's costs on big views, each with the repaint the user waits for (Qt offscreen). Every
// case's name holds its view, e.g. BM_Keystroke/oneline_1GiB_w1/start:
//   oneline_1GiB_w1                 a one-line file of 1 GiB at width 1 (a 3 GiB view of short lines)
//   oneline_2GiB-1_whole            the largest file, one line of letters and spaces, shown whole
//                                   (width 2147483647): a single paragraph of 2 GiB - 1 bytes
//   oneline_1GiB_wide_w100000000    1 GiB at width 10^8: eleven paragraphs of up to 10^8 bytes
//   big5_64MiB_whole                one paragraph of Big5 text (no line break) shown whole
//   twopara_2GiB-1_whole, twopara_big5_64MiB_whole
//                                   the same files with one line break in the middle: two long
//                                   paragraphs, for the case whose caret and top line differ
//   a1fe_1GiB_whole                 one paragraph of random bytes A1 to FE (each can lead and trail
//                                   a pair), shown whole: every block cut may group its pairs anew
// Cases in each: a keystroke, an undo (Ctrl+Z) and an input method's pre-edit step (BM_Preedit) at
// the start, middle and end (the end of the last paragraph, before the view's final line break); Ctrl+End right after an edit near the start and
// Ctrl+Home right after one near the end; a page of scrolling (PageDown, also through 60 pages of
// the A1-FE view in a view of 1200 x 950, where each meets glyphs never drawn, back to back and
// with a quarter of a second to read each page, in which the window draws ahead; counter over_16ms);
// a key with the caret in
// another long paragraph than the top line (the views that have two); in the 1 GiB views, a
// keystroke at scattered places after 100,000 scattered edits (counters median_ms and max_ms),
// and after them Ctrl+A then Ctrl+C or Delete (BM_CopyAllAfterScatteredEdits, BM_DeleteAll…);
// Ctrl+A Ctrl+C of the 6 GiB view (2 GiB - 1 at width 1); copying a 64 MiB file's view at width
// 2 then reading the clipboard back (what another program's paste makes the view convert); another
// program (xclip) reading the copied view of a 64 MiB Big5 file at width 80, against iconv on the
// view's bytes (needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb, skipped elsewhere), and
// under each target a copy offers, from the view of a 64 MiB Big5 file at width 1
// (BM_XclipTarget/big5_64MiB_w1/TARGET: the window's longest stall meanwhile, the program's growth,
// the time against iconv making the same form; X server too); a paste of
// another program's 64 MiB Big5 text; and a copy-and-paste round trip of that Big5 view.
// With a screen reader attached (BM_Reader*: the view's events heard in process, each taken as Qt's
// AT-SPI bridge takes it, then the caret's line read as Orca reads it), a keystroke at the start, middle
// and end and Ctrl+End / Ctrl+Home after an edit at the other end, in the 2 GiB - 1 whole view and
// the A1-FE view; counters chars_per_key (the characters the events carried) and events_per_key.
// Only the action and its paint are timed (manual time); each case's max_ms counter is its slowest
// iteration. The goal for every key is under 16 ms painted.
//
// Memory: a view maps its file (16 GiB for the largest ones, in the page cache, not the program's
// own memory), one view at a time; the views are made in the order of the cases, and the file
// written for them (16 GiB at most) is kept on /tmp until a case needs another. BYTEFOLD_BENCH_SCALE=N divides every file size and the width
// 10^8 by N (a whole number; names then show the sizes made), for development on small files:
//   BYTEFOLD_BENCH_SCALE=64 QT_QPA_PLATFORM=offscreen build/bench/window_bench
// BYTEFOLD_BENCH_EDITS=N changes the 100,000 scattered edits. Pick cases with
// --benchmark_filter=REGEX (a leading '-' excludes, e.g. -BM_CopyAll). A copy that decodes the
// whole selection at once needs about twice the view's size in memory: mind it on the 6 GiB view.
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "app/Unit1.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"
#include "view/ViewAccessible.h"
#include "view/ViewClipboard.h"
#include "view/WaylandSelection.h"
#include "view/XcbAtom.h"

namespace {

using namespace bytefold;

enum class Shape { Oneline, Big5, A1FE };

struct ViewCase {
    std::string name;
    Shape shape = Shape::Oneline;
    std::int64_t size = 0;
    std::int64_t width = 0;
    bool twoParagraphs = false;  // one LF in the middle of the file
};

std::int64_t Scale() {
    static const std::int64_t scale = [] {
        const char* text = std::getenv("BYTEFOLD_BENCH_SCALE");
        if (!text || !*text) return std::int64_t{1};
        char* end = nullptr;
        const long long n = std::strtoll(text, &end, 10);
        if (*end != '\0' || n < 1) {
            std::fprintf(stderr, "window_bench: BYTEFOLD_BENCH_SCALE is a whole number of at least 1, not '%s'\n", text);
            std::exit(2);
        }
        return static_cast<std::int64_t>(n);
    }();
    return scale;
}

long long EditCount() {
    const char* text = std::getenv("BYTEFOLD_BENCH_EDITS");
    return text && *text ? std::max(0LL, std::atoll(text)) : 100000;
}

// "1GiB", "64MiB", "2GiB-1", "12345B".
std::string SizeName(std::int64_t n) {
    const auto exact = [](std::int64_t v) -> std::string {
        if (v > 0 && v % (1 << 30) == 0) return std::to_string(v >> 30) + "GiB";
        if (v > 0 && v % (1 << 20) == 0) return std::to_string(v >> 20) + "MiB";
        if (v > 0 && v % (1 << 10) == 0) return std::to_string(v >> 10) + "KiB";
        return {};
    };
    if (std::string s = exact(n); !s.empty()) return s;
    if (std::string s = exact(n + 1); !s.empty()) return s + "-1";
    return std::to_string(n) + "B";
}

constexpr std::int64_t kWhole = 2147483647;

ViewCase MakeCase(std::string prefix, Shape shape, std::int64_t size, std::int64_t width, bool two = false) {
    const bool wide = width >= 10000000 && width != kWhole;
    size = std::max<std::int64_t>(size / Scale(), 16);
    if (wide) width = std::max<std::int64_t>(width / Scale(), 1);
    std::string name = prefix + "_" + SizeName(size) + "_";
    if (width == kWhole) name += "whole";
    else if (wide) name += "wide_w" + std::to_string(width);
    else name += "w" + std::to_string(width);
    return {name, shape, size, width, two};
}

// One block of the shape's text. Big5 text is made of units of even length (a double-byte
// character, or an ASCII word with its space), so every even offset starts a character.
std::string Block(Shape shape) {
    std::string block;
    if (shape == Shape::Oneline) {
        block.assign(1 << 20, 'a');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 7 == 6 ? ' ' : static_cast<char>('a' + (i * 7 + i / 5) % 26);
        return block;
    }
    std::mt19937 random(12345);
    if (shape == Shape::A1FE) {
        block.resize(1 << 20);
        for (char& b : block) b = static_cast<char>(0xA1 + random() % 94);
        return block;
    }
    while (block.size() < (1 << 20)) {
        if (random() % 8 != 0) {
            const auto trail = static_cast<unsigned>(random() % 157);
            block += static_cast<char>(0xA4 + random() % 35);
            block += static_cast<char>(trail < 63 ? 0x40 + trail : 0xA1 + (trail - 63));
        } else {
            const int word = 1 + 2 * static_cast<int>(random() % 4);  // odd, and a space after it
            for (int i = 0; i < word; ++i) block += static_cast<char>('a' + random() % 26);
            block += ' ';
        }
    }
    block.resize(1 << 20);  // the units are even and so is the size: no character is cut
    return block;
}

void WriteFile(const ViewCase& viewCase, const std::string& path) {
    const std::string block = Block(viewCase.shape);
    const std::int64_t middle = viewCase.size / 2 & ~std::int64_t{1};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "window_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    for (std::int64_t at = 0; at < viewCase.size; at += static_cast<std::int64_t>(block.size())) {
        std::string part = block.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(viewCase.size - at, static_cast<std::int64_t>(block.size()))));
        // The line break replaces a whole unit (a character pair or two ASCII bytes) at an even offset.
        if (viewCase.twoParagraphs && middle >= at && middle < at + static_cast<std::int64_t>(part.size())) {
            const auto i = static_cast<std::size_t>(middle - at);
            part[i] = '\n';
            if (i + 1 < part.size()) part[i + 1] = 'a';
        }
        if (std::fwrite(part.data(), 1, part.size(), f) != part.size()) {
            std::fprintf(stderr, "window_bench: cannot write %s (disk full?)\n", path.c_str());
            std::exit(1);
        }
    }
    std::fclose(f);
}

// The file of the case's shape and size, written when a case first needs it and kept for the
// next cases of the same file (a 16 GiB file takes a while to write); one file at a time.
const std::string& CaseFile(const ViewCase& viewCase) {
    static std::string written;
    static const std::string path = [] {
        std::string p = "/tmp/bytefold-window-bench-" + std::to_string(::getpid()) + ".txt";
        std::atexit([] { std::remove(("/tmp/bytefold-window-bench-" + std::to_string(::getpid()) + ".txt").c_str()); });
        return p;
    }();
    const std::string key = std::to_string(static_cast<int>(viewCase.shape)) + "/" + std::to_string(viewCase.size) + "/" + (viewCase.twoParagraphs ? "2" : "1");
    if (written != key) {
        std::remove(path.c_str());  // a view that still shows it keeps its pages
        WriteFile(viewCase, path);
        written = key;
    }
    return path;
}

// Form1's view after a run on the case's file: made when a case first asks for it, kept until a
// case asks for another (one big view at a time).
RichView& Reflowed(const ViewCase& viewCase) {
    static std::string made;
    RichView& view = Form1->RichEdit1->View();
    if (made != viewCase.name) {
        Form1->RichEdit1->Clear();  // the old view's memory goes before the new file is read
        made.clear();
        FixedPicker picker{CaseFile(viewCase)};
        RunReflow(*Form1->RichEdit1, picker, FixedEdit{std::to_string(viewCase.width)});
        made = viewCase.name;
    }
    view.setFocus();
    return view;
}

void Press(RichView& view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(&view, &release);
}

void Type(RichView& view) { Press(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); }

// The paint the action asked for, as the window would do it next.
void Paint(RichView& view) {
    static QImage image;
    if (image.size() != view.size()) image = QImage(view.size(), QImage::Format_RGB32);
    view.render(&image);
}

// Times what `action` does (the action and its paint) for each iteration, the rest untimed;
// max_ms is the slowest iteration, median_ms the middle one.
class Timer {
public:
    explicit Timer(benchmark::State& state) : state_(state) {}
    template <class F>
    void Time(F&& action) {
        const auto t0 = std::chrono::steady_clock::now();
        action();
        const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
        state_.SetIterationTime(s.count());
        seconds_.push_back(s.count());
    }
    ~Timer() {
        if (seconds_.empty()) return;
        std::sort(seconds_.begin(), seconds_.end());
        state_.counters["max_ms"] = seconds_.back() * 1e3;
        state_.counters["median_ms"] = seconds_[seconds_.size() / 2] * 1e3;
        if (countFrames_) state_.counters["over_16ms"] = static_cast<double>(seconds_.end() - std::upper_bound(seconds_.begin(), seconds_.end(), 0.016));
    }
    // Also counts the iterations slower than a frame (16 ms): over_16ms.
    void CountFrames() { countFrames_ = true; }

private:
    benchmark::State& state_;
    std::vector<double> seconds_;
    bool countFrames_ = false;
};

// The start of the character that holds p, found along its displayed line (a Big5 pair is one
// character; a place inside a line break goes to the line's end).
Pos CharStart(RichDocument& doc, Pos p) {
    const LineSpan line = doc.LineAt(p);
    p = std::clamp(p, line.start, line.end);
    Pos q = line.start;
    while (q < p) {
        const unsigned char b = doc.ByteAt(q);
        const Pos length = b >= 0x81 && b <= 0xFE && q + 1 < line.end ? 2 : 1;
        if (q + length > p) return q;
        q += length;
    }
    return q;
}

// Where: 0 the start, 1 the middle, 2 the end of the last paragraph (before the final break).
Pos Place(RichDocument& doc, int where) {
    if (where == 0) return 0;
    if (where == 1) return CharStart(doc, doc.Length() / 2);
    Pos end = doc.Length();
    while (end > 0 && IsBreakByte(doc.ByteAt(end - 1))) --end;
    return end;
}

// An empty selection at p, with the view asked to show it (as a click or a key would).
void PutCaret(RichDocument& doc, Pos p) {
    doc.SetSelStart(p);
    doc.SetSelLength(0);
}

const char* PlaceName(int where) { return where == 0 ? "start" : where == 1 ? "middle" : "end"; }

void Keystroke(benchmark::State& state, const ViewCase& viewCase, int where) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    const Pos at = Place(doc, where);
    PutCaret(doc, at);
    Paint(view);
    Timer timer(state);
    for (auto _ : state) timer.Time([&] {
            Type(view);
            Paint(view);
        });
}

// An input method's pre-edit at the caret as Chewing grows it (a symbol, one character, two, then
// none), each event with its paint: laid out with the caret's line, never in the document.
void Preedit(benchmark::State& state, const ViewCase& viewCase, int where) {
    RichView& view = Reflowed(viewCase);
    PutCaret(view.Document(), Place(view.Document(), where));
    Paint(view);
    const QString steps[] = {QString::fromUtf8("ㄋ"), QString::fromUtf8("你"), QString::fromUtf8("你好"), QString()};
    std::size_t step = 0;
    Timer timer(state);
    for (auto _ : state) timer.Time([&] {
            QInputMethodEvent event(steps[step++ % std::size(steps)], {});
            QApplication::sendEvent(&view, &event);
            Paint(view);
        });
}

// A letter typed (untimed), then Ctrl+Z with its paint.
void Undo(benchmark::State& state, const ViewCase& viewCase, int where) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    Timer timer(state);
    for (auto _ : state) {
        const Pos at = Place(doc, where);
        PutCaret(doc, at);
        Type(view);
        Paint(view);
        timer.Time([&] {
            Press(view, Qt::Key_Z, Qt::ControlModifier);
            Paint(view);
        });
    }
}

// A letter typed at the far end from the jump (untimed), then the jump (timed). `settle` is what
// follows each key: a paint, or a reader's events with the paint and its read. `around` runs each
// timed jump it is given, to count what happened during it.
template <class Settle, class Around>
void EditThenJump(benchmark::State& state, RichView& view, bool toEnd, Settle&& settle, Around&& around) {
    Timer timer(state);
    for (auto _ : state) {
        if (toEnd) {
            Press(view, Qt::Key_Home, Qt::ControlModifier);
        } else {
            Press(view, Qt::Key_End, Qt::ControlModifier);
            Press(view, Qt::Key_Left);  // back over the final line break, into the last paragraph
        }
        settle();
        Type(view);
        settle();
        around([&] {
            timer.Time([&] {
                Press(view, toEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
                settle();
            });
        });
    }
}

void JumpAfterEdit(benchmark::State& state, const ViewCase& viewCase, bool toEnd) {
    RichView& view = Reflowed(viewCase);
    EditThenJump(state, view, toEnd, [&] { Paint(view); }, [](const auto& jump) { jump(); });
}

// The user reading the page for `ms` (untimed): the window's idle work runs meanwhile.
void Read(int ms) {
    QElapsedTimer idle;
    idle.start();
    while (ms > 0 && !idle.hasExpired(ms)) QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

// PageDown from the middle, with its paint; PageUp once the end is reached. A `size` given is the
// view's during the case (then put back), e.g. a maximised window's; `idleMs`, the time the user
// reads each page, the first included.
void PageDown(benchmark::State& state, const ViewCase& viewCase, QSize size = {}, int idleMs = 0) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    const QSize before = view.size();
    struct PutBack {
        RichView& view;
        QSize size;
        ~PutBack() { view.resize(size); }
    } putBack{view, before};
    if (size.isValid()) view.resize(size);
    const Pos at = Place(doc, 1);
    PutCaret(doc, at);
    Paint(view);
    Read(idleMs);
    int key = Qt::Key_PageDown;
    Timer timer(state);
    timer.CountFrames();
    for (auto _ : state) {
        const Pos before = doc.Caret();
        timer.Time([&] {
            Press(view, key);
            Paint(view);
        });
        if (doc.Caret() == before) key = key == Qt::Key_PageDown ? Qt::Key_PageUp : Qt::Key_PageDown;
        Read(idleMs);
    }
}

// The caret on the first line of a paragraph that starts past three quarters of the view's middle,
// the top line in the paragraph before it; each letter typed there is timed with its paint, then
// the caret goes back before it (untimed), so the caret stays where it was.
void KeyOtherParagraph(benchmark::State& state, const ViewCase& viewCase) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    Pos lastBreak = doc.Pieces().LastBreakIn(0, doc.Length() / 4 * 3);
    if (lastBreak < 0) return state.SkipWithError("no line break in the view's first three quarters");
    if (doc.ByteAt(lastBreak) == '\r' && lastBreak + 1 < doc.Length() && doc.ByteAt(lastBreak + 1) == '\n') ++lastBreak;
    const Pos second = lastBreak + 1;
    const Pos caret = CharStart(doc, std::min(second + 10, doc.LineAt(second).end));
    PutCaret(doc, caret);
    Paint(view);
    const auto caretRow = [&] { return view.RowOf(doc.LineAt(doc.Caret())); };
    // The caret's line to the middle of the page, then the top line up into the paragraph before.
    if (const std::optional<int> row = caretRow(); row && *row > view.VisibleLineCount() / 2) {
        view.ScrollLines(*row - view.VisibleLineCount() / 2);
    }
    for (int i = 0; i < 1000 && view.TopLine().start >= second; ++i) view.ScrollLines(-1);
    const auto arranged = [&] {
        const std::optional<int> row = caretRow();
        return view.TopLine().start < second && row && *row < view.VisibleLineCount();
    };
    if (!arranged()) return state.SkipWithError("could not show the caret's paragraph below another one");
    Timer timer(state);
    for (auto _ : state) {
        timer.Time([&] {
            Type(view);
            Paint(view);
        });
        Press(view, Qt::Key_Left);
    }
    if (!arranged()) state.SkipWithError("the view scrolled away from the paragraph above the caret");
}

// A scattered place in the document, not between a CR and its LF.
Pos Scattered(RichDocument& doc, std::mt19937_64& random) {
    Pos p = static_cast<Pos>(random() % static_cast<std::uint64_t>(doc.Length() + 1));
    if (p > 0 && p < doc.Length() && doc.ByteAt(p - 1) == '\r' && doc.ByteAt(p) == '\n') ++p;
    return p;
}

// The scattered edits, made once per view by whichever case of it comes first.
void MakeScatteredEdits(const ViewCase& viewCase, RichDocument& doc, std::mt19937_64& random) {
    static std::string edited;
    if (edited == viewCase.name) return;
    const auto t0 = std::chrono::steady_clock::now();
    const long long n = EditCount();
    for (long long i = 0; i < n; ++i) doc.Edit(Scattered(doc, random), 0, "x", EditKind::Typing);
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    std::fprintf(stderr, "window_bench: %lld scattered edits in %s took %.2f s\n", n, viewCase.name.c_str(), s.count());
    edited = viewCase.name;
}

// Scattered edits through the document, once per view; then a letter typed at a scattered place
// (the caret put there and painted untimed), timed with its paint.
void ScatteredEdits(benchmark::State& state, const ViewCase& viewCase) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    std::mt19937_64 random(2026);
    MakeScatteredEdits(viewCase, doc, random);
    Timer timer(state);
    for (auto _ : state) {
        const Pos at = CharStart(doc, Scattered(doc, random));
        PutCaret(doc, at);
        Paint(view);
        timer.Time([&] {
            Type(view);
            Paint(view);
        });
    }
}

// After the scattered edits, the whole view selected (Ctrl+A, untimed), then the timed key with its
// paint: Ctrl+C, the copy before it still on the clipboard (so its going is timed too, as when a
// user copies again), or Delete, taken back with Ctrl+Z (untimed) for the next one.
void AllAfterScatteredEdits(benchmark::State& state, const ViewCase& viewCase, bool remove) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    std::mt19937_64 random(2026);
    MakeScatteredEdits(viewCase, doc, random);
    state.counters["pieces"] = static_cast<double>(doc.Pieces().PieceCount());
    {
        Timer timer(state);
        for (auto _ : state) {
            Press(view, Qt::Key_A, Qt::ControlModifier);
            Paint(view);
            timer.Time([&] {
                if (remove) Press(view, Qt::Key_Delete);
                else Press(view, Qt::Key_C, Qt::ControlModifier);
                Paint(view);
            });
            if (remove) {
                Press(view, Qt::Key_Z, Qt::ControlModifier);
                Paint(view);
            }
        }
    }
    QGuiApplication::clipboard()->clear();
    PutCaret(doc, 0);
}

// Ctrl+A, Ctrl+C, then the paint of the selection or, with `readBack`, the clipboard's text read
// back as another program's paste would. The clipboard is emptied afterwards, untimed.
void CopyAll(benchmark::State& state, const ViewCase& viewCase, bool readBack = false) {
    RichView& view = Reflowed(viewCase);
    Timer timer(state);
    for (auto _ : state) {
        timer.Time([&] {
            Press(view, Qt::Key_A, Qt::ControlModifier);
            Press(view, Qt::Key_C, Qt::ControlModifier);
            if (readBack) {
                benchmark::DoNotOptimize(QGuiApplication::clipboard()->text().size());
            } else {
                Paint(view);
            }
        });
        QGuiApplication::clipboard()->clear();
    }
}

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

// Ctrl+A Ctrl+C in the view, and the view's bytes written to a file for iconv or cat to read as
// the copy's reader does: the file's path.
// The view's bytes written to a file of the bench's, for the tools a reader is measured against.
QString SaveViewBytes(RichView& view) {
    const QString bytes = QStringLiteral("/tmp/bytefold-window-bench-view.txt");
    const std::string all = view.Document().Text();
    FILE* f = std::fopen(bytes.toLocal8Bit().constData(), "wb");
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    return bytes;
}

QString CopyAllAndSaveBytes(RichView& view) {
    Press(view, Qt::Key_A, Qt::ControlModifier);
    Press(view, Qt::Key_C, Qt::ControlModifier);
    return SaveViewBytes(view);
}

// The program that makes the bytes of a view into `form` from a file, as a reader of a copy in
// that form gets them: iconv, or cat for the bytes themselves.
std::pair<QString, QStringList> SameBytesBy(TextForm form) {
    QStringList arguments = {"-c", "-f", "CP950", "-t"};
    switch (form) {
    case TextForm::Utf8: return {"iconv", arguments << "UTF-8"};
    case TextForm::Utf16: return {"iconv", arguments << "UTF-16"};
    case TextForm::Latin1: return {"iconv", arguments << "ISO-8859-1"};
    case TextForm::Bytes: break;
    }
    return {"cat", {}};
}

// The best of three runs of the tool that makes the file `bytes` into `form`, writing nothing.
double SameBytesSeconds(TextForm form, const QString& bytes) {
    const auto [program, arguments] = SameBytesBy(form);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        best = std::min(best, Seconds([&, &program = program, &arguments = arguments] { RunWhileServing(program, arguments, bytes, "/dev/null"); }));
    }
    return best;
}

// Another program (xclip) reading the copied view, against iconv decoding the same bytes from a file
// (the counter iconv_s, and their ratio); convert_s is this program's conversion alone, the rest is
// the X server's transfer and xclip's reading.
void XclipReads(benchmark::State& state, const ViewCase& viewCase) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    RichView& view = Reflowed(viewCase);
    const QString bytes = CopyAllAndSaveBytes(view), text = QStringLiteral("/tmp/bytefold-window-bench-text.txt");
    const double iconv = SameBytesSeconds(TextForm::Utf8, bytes);
    const double convert = Seconds([] { benchmark::DoNotOptimize(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size()); });
    double xclip = 0;
    Timer timer(state);
    for (auto _ : state) {
        timer.Time([&] { xclip += Seconds([&] { RunWhileServing("xclip", {"-o", "-selection", "clipboard"}, {}, text); }); });
    }
    state.counters["iconv_s"] = iconv;
    state.counters["convert_s"] = convert;
    state.counters["xclip_per_iconv"] = xclip / static_cast<double>(state.iterations()) / iconv;
    std::remove(bytes.toLocal8Bit().constData());
    std::remove(text.toLocal8Bit().constData());
}

// Ctrl+V of another program's Big5 text of `size` bytes (as it arrives, Unicode), encoded into a
// small view; the undo after it is untimed.
// The width field drawn once holding `chars` digits (BM_WidthFieldPaint), as when the window is
// activated again after the dialog or the focus leaves the field on the way to the error box a bad
// width ends in.
void WidthFieldPaint(benchmark::State& state, qsizetype chars) {
    QLineEdit* field = Form1->Edit1->LineEdit();
    field->setText(QString(chars, QLatin1Char('7')));
    Timer timer(state);
    for (auto _ : state) timer.Time([&] { field->repaint(); });
    field->setText(QStringLiteral("2"));
}

void PasteText(benchmark::State& state, const ViewCase& view, std::int64_t size) {
    RichView& v = Reflowed(view);
    {
        const std::string block = Block(Shape::Big5);
        std::string all;
        while (static_cast<std::int64_t>(all.size()) < size) all += block;
        QGuiApplication::clipboard()->setText(QStringDecoder("windows-950").decode(QByteArrayView(all.data(), static_cast<qsizetype>(all.size()))));
    }
    Timer timer(state);
    for (auto _ : state) {
        timer.Time([&] {
            Press(v, Qt::Key_V, Qt::ControlModifier);
            Paint(v);
        });
        Press(v, Qt::Key_Z, Qt::ControlModifier);
    }
    QGuiApplication::clipboard()->clear();
}

// The program's resident memory now, and its peak since the last ResetPeak (the kernel's
// high-water mark, which /proc/self/clear_refs resets).
long long StatusBytes(const char* field) {
    long long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
                kib = std::atoll(line + n + 1);
                break;
            }
        }
        std::fclose(f);
    }
    return kib * 1024;
}
long long ResidentNow() { return StatusBytes("VmRSS"); }
long long PeakResident() { return StatusBytes("VmHWM"); }
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
// `action` timed by `timer`; how far the program's resident memory peaked meanwhile above what it
// held before.
template <class Action>
long long TimedGrowth(Timer& timer, Action&& action) {
    const long long before = ResidentNow();
    ResetPeak();
    timer.Time(action);
    return PeakResident() - before;
}

// This program's own copy pasted: Ctrl+A, Ctrl+C, Ctrl+End, Ctrl+V (the copy's pieces inserted as
// they are, not decoded) and the paint; growth_MiB is the peak resident memory beyond what the
// program held before. The undo after it is untimed.
void CopyPasteRoundTrip(benchmark::State& state, const ViewCase& viewCase) {
    RichView& view = Reflowed(viewCase);
    long long growth = 0;
    Timer timer(state);
    for (auto _ : state) {
        growth = std::max(growth, TimedGrowth(timer, [&] {
            Press(view, Qt::Key_A, Qt::ControlModifier);
            Press(view, Qt::Key_C, Qt::ControlModifier);
            Press(view, Qt::Key_End, Qt::ControlModifier);
            Press(view, Qt::Key_V, Qt::ControlModifier);
            Paint(view);
        }));
        Press(view, Qt::Key_Z, Qt::ControlModifier);
    }
    state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
    QGuiApplication::clipboard()->clear();
}

// The longest the event loop went without running while it was watched: a timer due every
// millisecond notes the gaps between its runs, each a time the window could not answer.
class LoopGaps {
public:
    LoopGaps() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
            last_ = now;
        });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(1);
        last_ = std::chrono::steady_clock::now();
    }
    // Up to now: a gap that is still open counts as long as it has lasted.
    double LongestMs() const {
        return std::max(longest_, std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count()) * 1e3;
    }

private:
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
};

// Until another program holds the clipboard, and this one has heard so (and of what it offers).
bool OtherProgramHoldsClipboard(std::chrono::seconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->ownsClipboard()) continue;
        const QMimeData* offer = clipboard->mimeData();
        if (offer && offer->hasText()) return true;
    }
    return false;
}

// The 64 MiB Big5 file's blocks over and over as UTF-8, until they make `size` bytes of Big5, at
// `path`: another program's text to paste. Its size.
std::int64_t WritePasteText(const std::string& path, std::int64_t size) {
    std::int64_t textSize = 0;
    const std::string big5 = Block(Shape::Big5);
    const QString text = QStringDecoder("windows-950").decode(QByteArrayView(big5.data(), static_cast<qsizetype>(big5.size())));
    const QByteArray utf8 = text.toUtf8();
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::int64_t made = 0; made < size; made += static_cast<std::int64_t>(big5.size())) {
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), f);
        textSize += utf8.size();
    }
    std::fclose(f);
    return textSize;
}

// Ctrl+V of the text `program` (started with `arguments`, the text on its input) serves once
// `holds` says it has the clipboard: Big5 text that makes `size` bytes in the view (the 64 MiB Big5
// file's blocks over and over), as UTF-8, pasted into a small view. Counters: stall_ms, the
// longest the window's event loop did not run meanwhile (LoopGaps); growth_MiB, the program's peak
// resident memory beyond what it held before; per_text, that growth over the text's UTF-8 size
// (text_MiB). The undo is untimed.
void PasteFromOwner(benchmark::State& state, const ViewCase& view, std::int64_t size, const char* program, const QStringList& arguments,
                    const std::function<bool()>& holds) {
    RichView& v = Reflowed(view);
    const std::string path = "/tmp/bytefold-window-bench-paste-" + std::to_string(::getpid()) + ".txt";
    const std::int64_t textSize = WritePasteText(path, size);
    QProcess owner;
    owner.setStandardInputFile(QString::fromStdString(path));
    owner.start(program, arguments);
    if (!owner.waitForStarted(10000) || !holds()) {
        state.SkipWithError((std::string(program) + " did not take the clipboard").c_str());
        std::remove(path.c_str());
        return;
    }
    double stall = 0;
    long long growth = 0;
    Timer timer(state);
    for (auto _ : state) {
        double gap = 0;
        growth = std::max(growth, TimedGrowth(timer, [&] {
            LoopGaps gaps;
            Press(v, Qt::Key_V, Qt::ControlModifier);
            gap = gaps.LongestMs();  // the paint after it is the window's next answer
            Paint(v);
        }));
        stall = std::max(stall, gap);
        if (v.Document().Length() < size) state.SkipWithError("the paste did not arrive whole");
        Press(v, Qt::Key_Z, Qt::ControlModifier);
    }
    state.counters["stall_ms"] = stall;
    state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
    state.counters["text_MiB"] = static_cast<double>(textSize) / (1 << 20);
    state.counters["per_text"] = static_cast<double>(growth) / static_cast<double>(textSize);
    owner.kill();
    owner.waitForFinished();
    std::remove(path.c_str());
}

// `xclip -i` serving; on X11 the program reads the text itself, a block at a time.
void OtherProgramPaste(benchmark::State& state, const ViewCase& view, std::int64_t size) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    PasteFromOwner(state, view, size, "xclip", {"-quiet", "-i", "-selection", "clipboard"},
                   [] { return OtherProgramHoldsClipboard(std::chrono::seconds(600)); });
}

// A screen reader attached, in process: the view's accessibility tells its events (Qt's offscreen
// platform has no accessibility to turn on, so they come through the view's own listener, as
// Qt's update handler would have them), and each is taken as Qt's AT-SPI bridge takes it: a caret
// event reads the caret back through the interface, a text event's characters are made UTF-8, as
// D-Bus carries them. characters counts what the text events carried.
class ReaderAttached {
public:
    ReaderAttached() {
        current_ = this;
        ViewAccessibility::SetListener(&Heard);
    }
    ~ReaderAttached() {
        ViewAccessibility::SetListener(nullptr);
        current_ = nullptr;
    }
    ReaderAttached(const ReaderAttached&) = delete;
    ReaderAttached& operator=(const ReaderAttached&) = delete;

    long long characters = 0;
    long long events = 0;

private:
    static void Heard(QAccessibleEvent* event) {
        ReaderAttached& self = *current_;
        const auto carry = [&self](const QString& text) {
            self.characters += text.size();
            benchmark::DoNotOptimize(text.toUtf8().size());
        };
        switch (event->type()) {
            case QAccessible::TextUpdated: {
                const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
                carry(e->textRemoved());
                carry(e->textInserted());
                break;
            }
            case QAccessible::TextInserted:
                carry(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
                break;
            case QAccessible::TextRemoved:
                carry(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
                break;
            case QAccessible::TextCaretMoved:
                if (QAccessibleInterface* iface = event->accessibleInterface(); iface && iface->textInterface()) {
                    benchmark::DoNotOptimize(iface->textInterface()->cursorPosition());
                }
                break;
            case QAccessible::TextSelectionChanged:
                break;
            default:
                return;
        }
        ++self.events;
    }

    static inline ReaderAttached* current_ = nullptr;
};

// What follows a key with a reader attached: the view's events (sent once the key's turn of the
// event loop ends), the paint, and the reader reading the caret's line.
void ReaderFollows(RichView& view) {
    QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall);
    Paint(view);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    int start = 0, end = 0;
    benchmark::DoNotOptimize(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end).size());
}

void ReaderCounters(benchmark::State& state, const ReaderAttached& reader) {
    const auto keys = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["chars_per_key"] = static_cast<double>(reader.characters) / keys;
    state.counters["events_per_key"] = static_cast<double>(reader.events) / keys;
}

// A letter typed at the start, middle or end with a reader attached; the reader's window is made
// (and told) before the first one.
void ReaderKeystroke(benchmark::State& state, const ViewCase& viewCase, int where) {
    RichView& view = Reflowed(viewCase);
    RichDocument& doc = view.Document();
    PutCaret(doc, Place(doc, where));
    ReaderAttached reader;
    ReaderFollows(view);
    reader.characters = reader.events = 0;
    {
        Timer timer(state);
        for (auto _ : state) timer.Time([&] {
                Type(view);
                ReaderFollows(view);
            });
    }
    ReaderCounters(state, reader);
}

// As JumpAfterEdit, with a reader attached: the edit and its events untimed, then the jump, its
// events, its paint and the reader's read.
void ReaderJumpAfterEdit(benchmark::State& state, const ViewCase& viewCase, bool toEnd) {
    RichView& view = Reflowed(viewCase);
    ReaderAttached reader;
    long long characters = 0, events = 0;
    EditThenJump(state, view, toEnd, [&] { ReaderFollows(view); }, [&](const auto& jump) {
        const long long c0 = reader.characters, e0 = reader.events;
        jump();
        characters += reader.characters - c0;
        events += reader.events - e0;
    });
    reader.characters = characters;
    reader.events = events;
    ReaderCounters(state, reader);
}

using Case = std::function<void(benchmark::State&)>;

void Add(const std::string& name, Case body, int iterations = 0) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); });
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    if (iterations > 0) b->Iterations(iterations);
}

// The cases of one view, in an order that leaves the scattered edits last.
void AddView(const ViewCase& viewCase, bool scattered, bool otherParagraph) {
    for (int where = 0; where < 3; ++where) {
        Add("BM_Keystroke/" + viewCase.name + "/" + PlaceName(where), [viewCase, where](benchmark::State& s) { Keystroke(s, viewCase, where); });
    }
    for (int where = 0; where < 3; ++where) {
        Add("BM_Undo/" + viewCase.name + "/" + PlaceName(where), [viewCase, where](benchmark::State& s) { Undo(s, viewCase, where); });
    }
    for (int where = 0; where < 3; ++where) {
        Add("BM_Preedit/" + viewCase.name + "/" + PlaceName(where), [viewCase, where](benchmark::State& s) { Preedit(s, viewCase, where); });
    }
    Add("BM_CtrlEndAfterEditAtStart/" + viewCase.name, [viewCase](benchmark::State& s) { JumpAfterEdit(s, viewCase, true); }, 50);
    Add("BM_CtrlHomeAfterEditAtEnd/" + viewCase.name, [viewCase](benchmark::State& s) { JumpAfterEdit(s, viewCase, false); }, 50);
    Add("BM_PageDown/" + viewCase.name, [viewCase](benchmark::State& s) { PageDown(s, viewCase); });
    if (otherParagraph) {
        Add("BM_KeyOtherParagraph/" + viewCase.name, [viewCase](benchmark::State& s) { KeyOtherParagraph(s, viewCase); });
    }
    if (scattered) {
        Add("BM_KeystrokeAfterScatteredEdits/" + viewCase.name, [viewCase](benchmark::State& s) { ScatteredEdits(s, viewCase); }, 1000);
        Add("BM_CopyAllAfterScatteredEdits/" + viewCase.name, [viewCase](benchmark::State& s) { AllAfterScatteredEdits(s, viewCase, false); }, 20);
        Add("BM_DeleteAllAfterScatteredEdits/" + viewCase.name, [viewCase](benchmark::State& s) { AllAfterScatteredEdits(s, viewCase, true); }, 20);
    }
}

// The window's answers to _NET_WM_PING (as a window manager asks whether it is alive), asked by
// another client every 5 ms from a thread of its own: the longest wait for an answer is the
// longest the window left its events unanswered.
class PingProbe {
public:
    explicit PingProbe(xcb_window_t window) : window_(window), c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // Qt sends the answer to the root window, to clients selecting its structure's events (or
        // redirecting its substructure's, as only a window manager may).
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        protocols_ = Intern("WM_PROTOCOLS");
        ping_ = Intern("_NET_WM_PING");
        thread_ = std::thread([this] { Run(); });
    }
    ~PingProbe() {
        Stop();
        xcb_disconnect(c_);
    }
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double LongestMs() const { return longest_ * 1e3; }
    long long Answered() const { return answered_; }

private:
    xcb_atom_t Intern(const char* name) { return InternAtom(c_, name); }
    void Run() {
        for (std::uint32_t serial = 1; !stop_; ++serial) {
            SendClientMessage(c_, window_, protocols_, {ping_, serial, window_});
            xcb_flush(c_);
            const auto sent = std::chrono::steady_clock::now();
            bool answered = false;
            while (!answered && !stop_) {
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                poll(&fd, 1, 1);
                while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    answered = answered || ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->data.data32[0] == ping_ && m->data.data32[1] == serial);
                    std::free(event);
                }
            }
            answered_ += answered;
            // A ping still unanswered when the probe stops was a stall too, as long as it lasted.
            longest_ = std::max(longest_, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    xcb_window_t window_;
    xcb_connection_t* c_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE;
    std::atomic<bool> stop_{false};
    double longest_ = 0;
    long long answered_ = 0;
    std::thread thread_;
};

// The probe's longest wait over a second of the window doing nothing: what the machine itself costs.
double IdleStallMs(xcb_window_t window) {
    PingProbe probe(window);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    probe.Stop();
    return probe.LongestMs();
}

// Another program (xclip -o -t TARGET) reading the copied view under one target: the window's
// longest stall meanwhile (stall_ms: its slowest answer to a ping, PingProbe, which waits on the X
// server too; idle_stall_ms the same over a second of the window doing nothing), the program's growth
// (growth_MiB: its peak resident memory beyond what it held before), and the time against iconv
// making the same bytes into that form from a file (cat for the bytes themselves): iconv_s, and
// per_iconv, xclip's time over iconv's.
void XclipTarget(benchmark::State& state, const ViewCase& viewCase, const ClipboardTarget& target) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    RichView& view = Reflowed(viewCase);
    const QString bytes = CopyAllAndSaveBytes(view), text = QStringLiteral("/tmp/bytefold-window-bench-text.txt");
    const double iconv = SameBytesSeconds(target.form, bytes);
    const auto window = static_cast<xcb_window_t>(Form1->Widget()->winId());
    const double idle = IdleStallMs(window);
    double xclip = 0, stall = 0;
    long long growth = 0, pings = 0;
    Timer timer(state);
    for (auto _ : state) {
        const long long before = ResidentNow();
        ResetPeak();
        QProcess reader;
        reader.setStandardOutputFile(text);
        QEventLoop loop;
        QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
        std::unique_ptr<PingProbe> probe;
        timer.Time([&] {
            xclip += Seconds([&] {
                reader.start("xclip", {"-o", "-selection", "clipboard", "-t", QString::fromLatin1(target.name)});
                if (!reader.waitForStarted(10000)) return;
                // Watched from here: starting a process holds this thread, which the program never does.
                probe = std::make_unique<PingProbe>(window);
                loop.exec();
            });
        });
        if (!probe) {
            state.SkipWithError("xclip did not start");
            break;
        }
        probe->Stop();
        stall = std::max(stall, probe->LongestMs());
        pings += probe->Answered();
        growth = std::max(growth, PeakResident() - before);
    }
    state.counters["stall_ms"] = stall;
    state.counters["idle_stall_ms"] = idle;
    state.counters["pings"] = static_cast<double>(pings);  // answered, all iterations: the probe worked
    state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
    state.counters["iconv_s"] = iconv;
    state.counters["per_iconv"] = xclip / static_cast<double>(state.iterations()) / iconv;
    std::remove(bytes.toLocal8Bit().constData());
    std::remove(text.toLocal8Bit().constData());
    QGuiApplication::clipboard()->clear();
}

// ---- a Wayland session: run under tests/ui/on_wayland.sh with QT_QPA_PLATFORM=wayland ----

bool OnWayland(benchmark::State& state) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && wayland::Serves(QClipboard::Clipboard)) return true;
    state.SkipWithError("needs a Wayland compositor: tests/ui/on_wayland.sh with QT_QPA_PLATFORM=wayland");
    return false;
}

// Until `done`, the event loop running, within ten minutes.
bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Whether the compositor lists the program's own copy (only it offers COMPOUND_TEXT) or another's.
bool OwnCopyListed(bool own) {
    const std::optional<wayland::Incoming> now = wayland::Current(QClipboard::Clipboard);
    return now && now->types.contains(QLatin1String("COMPOUND_TEXT")) == own && (wayland::OwnOffer(QClipboard::Clipboard) != nullptr) == own;
}

// Ctrl+A Ctrl+C typed for real (wtype): the compositor takes a selection only with the serial of
// real input.
bool WaylandCopyAll(RichView& view) {
    view.setFocus();
    QProcess typing;
    typing.start("wtype", {"-M", "ctrl", "a", "c", "-m", "ctrl"});
    return typing.waitForStarted(10000) && WaitFor([&] { return typing.state() == QProcess::NotRunning && OwnCopyListed(true); });
}

// A Wayland program reading the copied view as `type` (`wl-paste -n -t TYPE`), to its end or to its
// first `limit` bytes (then it stops reading: `| head -c LIMIT`). Counters: stall_ms, the longest
// the window's event loop did not run meanwhile; growth_MiB, the program's peak resident memory
// beyond what it held before; read_s; for a whole read, iconv_s (iconv or cat making the same
// bytes from a file) and per_iconv, the read's time over it.
void WaylandRead(benchmark::State& state, const ViewCase& viewCase, const ClipboardTarget& target, std::int64_t limit) {
    if (!OnWayland(state)) return;
    RichView& view = Reflowed(viewCase);
    if (!WaylandCopyAll(view)) return state.SkipWithError("the compositor never took the copy");
    const QString head = limit > 0 ? QStringLiteral(" | head -c %1").arg(limit) : QString();
    const QString reader = QStringLiteral("wl-paste -n -t '%1'%2 > /dev/null").arg(QString::fromLatin1(target.name), head);
    double iconv = 0;
    if (limit == 0) {
        const QString bytes = SaveViewBytes(view);
        iconv = SameBytesSeconds(target.form, bytes);
        std::remove(bytes.toLocal8Bit().constData());
    }
    double read = 0, stall = 0;
    long long growth = 0;
    Timer timer(state);
    for (auto _ : state) {
        growth = std::max(growth, TimedGrowth(timer, [&] {
            read += Seconds([&] {
                LoopGaps gaps;
                RunWhileServing("sh", {"-c", reader}, {}, "/dev/null");
                stall = std::max(stall, gaps.LongestMs());
            });
        }));
    }
    state.counters["stall_ms"] = stall;
    state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
    state.counters["read_s"] = read / static_cast<double>(state.iterations());
    if (limit == 0) {
        state.counters["iconv_s"] = iconv;
        state.counters["per_iconv"] = read / static_cast<double>(state.iterations()) / iconv;
    }
}

// `wl-copy` serving, on a Wayland session.
void WaylandPaste(benchmark::State& state, const ViewCase& view, std::int64_t size) {
    if (!OnWayland(state)) return;
    PasteFromOwner(state, view, size, "wl-copy", {"-f"}, [] { return WaitFor([] { return OwnCopyListed(false); }); });
}

// Drops the page cache (root only): false when this process may not.
bool DropPageCache() {
    ::sync();
    FILE* f = std::fopen("/proc/sys/vm/drop_caches", "we");
    if (!f) return false;
    const bool dropped = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && dropped;
}

// A click's load of a file still on disk (the page cache dropped before each one), as the window
// runs it once the file dialog has answered: the load's seconds, and the window's longest stall
// meanwhile (stall_ms: its slowest answer to a ping every 5 ms, PingProbe; idle_stall_ms over a
// second of the window doing nothing).
void ColdLoad(benchmark::State& state, const ViewCase& viewCase) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    const std::string& path = CaseFile(viewCase);
    Form1->RichEdit1->Clear();
    if (!DropPageCache()) {
        state.SkipWithError("dropping the page cache needs root");
        return;
    }
    const auto window = static_cast<xcb_window_t>(Form1->Widget()->winId());
    const double idle = IdleStallMs(window);
    double stall = 0;
    long long pings = 0;
    Timer timer(state);
    for (auto _ : state) {
        Form1->RichEdit1->Clear();
        DropPageCache();
        PingProbe probe(window);
        timer.Time([&] {
            Dispatch([&] {
                Application->BeginBusy();  // what the file dialog's answer starts
                FixedPicker picker{path};
                RunReflow(*Form1->RichEdit1, picker, FixedEdit{std::to_string(viewCase.width)});
            });
        });
        probe.Stop();
        stall = std::max(stall, probe.LongestMs());
        pings += probe.Answered();
    }
    state.counters["stall_ms"] = stall;
    state.counters["idle_stall_ms"] = idle;
    state.counters["pings"] = static_cast<double>(pings);
    Form1->RichEdit1->Clear();
}

// The cases with a screen reader attached, in one view.
void AddReaderView(const ViewCase& viewCase) {
    for (int where = 0; where < 3; ++where) {
        Add("BM_ReaderKeystroke/" + viewCase.name + "/" + PlaceName(where), [viewCase, where](benchmark::State& s) { ReaderKeystroke(s, viewCase, where); });
    }
    Add("BM_ReaderCtrlEndAfterEditAtStart/" + viewCase.name, [viewCase](benchmark::State& s) { ReaderJumpAfterEdit(s, viewCase, true); }, 50);
    Add("BM_ReaderCtrlHomeAfterEditAtEnd/" + viewCase.name, [viewCase](benchmark::State& s) { ReaderJumpAfterEdit(s, viewCase, false); }, 50);
}

void RegisterCases() {
    constexpr std::int64_t GiB = std::int64_t{1} << 30, MiB = std::int64_t{1} << 20;
    AddView(MakeCase("oneline", Shape::Oneline, GiB, 1), true, true);
    const ViewCase whole = MakeCase("oneline", Shape::Oneline, kWhole, kWhole);
    AddView(whole, false, false);
    AddReaderView(whole);
    const ViewCase a1fe = MakeCase("a1fe", Shape::A1FE, GiB, kWhole);
    AddReaderView(a1fe);
    // Pages of random pairs: each one shows Big5 characters no page before it drew, whose glyphs
    // the font finds (in a fallback font) and rasterises at their first drawing. Each page timed,
    // in a view the size of a maximised window's on 1280 x 1024.
    Add("BM_PageDown/" + a1fe.name + "/maximised", [a1fe](benchmark::State& s) { PageDown(s, a1fe, QSize(1200, 950)); }, 60);
    // The same with a quarter of a second between pages, as a reader takes at the least.
    Add("BM_PageDown/" + a1fe.name + "/maximised_read", [a1fe](benchmark::State& s) { PageDown(s, a1fe, QSize(1200, 950), 250); }, 60);
    const ViewCase twoWhole = MakeCase("twopara", Shape::Oneline, kWhole, kWhole, true);
    Add("BM_KeyOtherParagraph/" + twoWhole.name, [twoWhole](benchmark::State& s) { KeyOtherParagraph(s, twoWhole); });
    AddView(MakeCase("oneline", Shape::Oneline, GiB, 100000000), true, true);
    AddView(MakeCase("big5", Shape::Big5, 64 * MiB, kWhole), false, false);
    const ViewCase twoBig5 = MakeCase("twopara_big5", Shape::Big5, 64 * MiB, kWhole, true);
    Add("BM_KeyOtherParagraph/" + twoBig5.name, [twoBig5](benchmark::State& s) { KeyOtherParagraph(s, twoBig5); });
    const ViewCase six = MakeCase("oneline", Shape::Oneline, kWhole, 1);
    Add("BM_CopyAll/" + six.name, [six](benchmark::State& s) { CopyAll(s, six); }, 3);
    const ViewCase small = MakeCase("oneline", Shape::Oneline, 64 * MiB, 2);
    Add("BM_CopyRead/" + small.name, [small](benchmark::State& s) { CopyAll(s, small, true); }, 3);
    const ViewCase big5 = MakeCase("big5", Shape::Big5, 64 * MiB, 80);
    Add("BM_XclipReadsCopy/" + big5.name, [big5](benchmark::State& s) { XclipReads(s, big5); }, 3);
    // Each target another program may read a copy under, from the view of a 64 MiB Big5 file at width 1.
    const ViewCase narrow = MakeCase("big5", Shape::Big5, 64 * MiB, 1);
    for (const ClipboardTarget& target : kClipboardTargets) {
        Add("BM_XclipTarget/" + narrow.name + "/" + target.name, [narrow, &target](benchmark::State& s) { XclipTarget(s, narrow, target); }, 3);
    }
    Add("BM_CopyPasteRoundTrip/" + big5.name, [big5](benchmark::State& s) { CopyPasteRoundTrip(s, big5); }, 3);
    for (const qsizetype chars : {qsizetype{2}, qsizetype{1} << 20})
        Add("BM_WidthFieldPaint/" + std::to_string(chars) + "_digits", [chars](benchmark::State& s) { WidthFieldPaint(s, chars); });
    const ViewCase tiny = MakeCase("oneline", Shape::Oneline, 1024, 2);
    const std::int64_t pasted = 64 * MiB / Scale();
    Add("BM_PasteText/big5_" + SizeName(pasted) + "_into_" + tiny.name, [tiny, pasted](benchmark::State& s) { PasteText(s, tiny, pasted); }, 3);
    // Another program's text through xclip -i (X server too): 64 MiB of Big5, and 1 GiB.
    for (const std::int64_t big5Size : {64 * MiB, GiB}) {
        const std::int64_t n = big5Size / Scale();
        Add("BM_OtherProgram/xclip_big5_" + SizeName(n) + "_into_" + tiny.name, [tiny, n](benchmark::State& s) { OtherProgramPaste(s, tiny, n); },
            big5Size > 64 * MiB ? 1 : 3);
    }
    // A Wayland session (tests/ui/on_wayland.sh): the 192 MiB view read by wl-paste as UTF-8 and as
    // its bytes, the 3 GiB view to its first GiB, and pastes from wl-copy of 64 MiB and 1 GiB of Big5.
    for (const ClipboardTarget& target : kClipboardTargets) {
        if (std::string_view(target.name) != "text/plain" && std::string_view(target.name) != kBytesMimeType) continue;
        Add("BM_WaylandRead/" + narrow.name + "/" + target.name, [narrow, &target](benchmark::State& s) { WaylandRead(s, narrow, target, 0); }, 3);
    }
    const ViewCase third = MakeCase("oneline", Shape::Oneline, GiB / Scale(), 1);
    Add("BM_WaylandReadFirstGiB/" + third.name, [third](benchmark::State& s) { WaylandRead(s, third, kClipboardTargets[0], GiB); }, 1);
    for (const std::int64_t big5Size : {64 * MiB, GiB}) {
        const std::int64_t n = big5Size / Scale();
        Add("BM_WaylandPaste/wl-copy_big5_" + SizeName(n) + "_into_" + tiny.name, [tiny, n](benchmark::State& s) { WaylandPaste(s, tiny, n); },
            big5Size > 64 * MiB ? 1 : 3);
    }
    const ViewCase quarter = MakeCase("oneline", Shape::Oneline, 256 * MiB, 1);
    Add("BM_OwnCopy/" + quarter.name + "_all_at_end", [quarter](benchmark::State& s) { CopyPasteRoundTrip(s, quarter); }, 3);
    // Past 2 GiB, the file mapped where it lies: 16 GiB at width 1 (a 48 GiB view), at width 80,
    // and at width 2147483647 (eight paragraphs of 2 GiB - 1 bytes), and a copy of the 48 GiB view.
    // 4 GiB still on disk, loaded while another client pings the window.
    const ViewCase cold = MakeCase("oneline", Shape::Oneline, 4 * GiB, 80);
    Add("BM_ColdLoad/" + cold.name, [cold](benchmark::State& s) { ColdLoad(s, cold); }, 3);
    const ViewCase huge = MakeCase("oneline", Shape::Oneline, 16 * GiB, 1);
    AddView(huge, true, true);
    AddView(MakeCase("oneline", Shape::Oneline, 16 * GiB, 80), false, true);
    const ViewCase hugeWhole = MakeCase("oneline", Shape::Oneline, 16 * GiB, kWhole);
    AddView(hugeWhole, false, hugeWhole.size > kWhole);  // only a file past the width has a second paragraph
    Add("BM_CopyAll/" + huge.name, [huge](benchmark::State& s) { CopyAll(s, huge); }, 3);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplicationScope application;
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    QApplication::processEvents();
    benchmark::Initialize(&argc, argv);
    RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
