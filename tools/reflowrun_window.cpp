// reflowrun-window: reflowrun's --window form. The real Form1 on Qt's offscreen platform: the
// width typed into Edit1, Button1 clicked, the file dialog answered with the path, the window
// painted and saved as a PNG.
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/Unit1.h"
#include "tools/ReflowReport.h"
#include "tests/support/DialogDriver.h"

namespace {

using namespace bytefold;

// "rssanon_kib N" on stderr: the process's anonymous resident memory (RssAnon in
// /proc/self/status), what it holds beyond the files it maps, for the benchmarks.
void PrintRssAnon() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    long long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "RssAnon: %lld kB", &kib) == 1) {
            std::fprintf(stderr, "rssanon_kib %lld\n", kib);
            break;
        }
    }
    std::fclose(status);
}

// Qt's offscreen platform, on a screen far larger than the form at any likely scale: the form keeps
// its stored place and size (a window is fitted to its screen, and the platform's own screen is
// 800x600). A caller that names the platform's options, a screen of its own among them, keeps them.
void UseOffscreenPlatform() {
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    if (asked && std::string_view(asked).starts_with("offscreen:")) return;
    std::string platform = "offscreen";
    // The description lives in memory, not in a file left behind.
    const int fd = memfd_create("reflowrun-screen", 0);
    static const char screen[] =
        R"({"screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 16384, "height": 16384, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    if (fd >= 0 && ::write(fd, screen, sizeof screen - 1) == static_cast<ssize_t>(sizeof screen - 1)) {
        platform += ":configfile=/proc/self/fd/" + std::to_string(fd);
    }
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

// "window L T W H" and "screen L T W H": the window's frame and the free area of its screen, in
// logical pixels.
void PrintPlacement(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect area = window.screen() ? window.screen()->availableGeometry() : QRect();
    std::printf("window %d %d %d %d\nscreen %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height(), area.x(), area.y(),
                area.width(), area.height());
}

// What the click raised, under the class name it was raised with: the reports name it.
struct Raised : Exception {
    Raised(const std::string& message, std::string name) : Exception(message), name_(std::move(name)) {}
    const char* ClassName() const override { return name_.c_str(); }
    std::string name_;
};

// --time gives the seconds from the dialog's answer to the painted window: the click's own work,
// which the picture taken afterwards is not; then the memory of the painted view and what the
// click raised.
int Run(const RunArguments& run) {
    UseOffscreenPlatform();
    TApplicationScope application;
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        // The offscreen platform's pretend frame is 2 device pixels, so its share of the form's
        // size would shrink as the scale grows; without it the picture is the form's own size in
        // logical pixels at every scale, as on an X server with no window manager.
        Form1->Widget()->setWindowFlag(Qt::FramelessWindowHint);
        Form1->Show();
        QApplication::processEvents();
        Form1->Edit1->SetText(run.widthText);
        // What the click raises is kept for the report instead of being shown in a box.
        std::optional<Raised> error;
        Application->OnException = [&](const Exception& e) { error.emplace(e.Message(), e.ClassName()); };
        std::optional<Stopwatch> watch;
        const QString typed = QFile::decodeName(run.file.c_str());
        driver::Soon([typed, &watch] {
            if (!driver::AnswerFileDialog(typed)) return false;
            watch.emplace();
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();  // the view paints what the run left
        if (run.time && watch) {
            watch->Print();
            PrintRssAnon();
            if (error) PrintRaised(*error);
        }
        const QPixmap shot = Form1->Widget()->grab();
        if (!shot.save(QString::fromStdString(run.png), "PNG")) {
            std::fprintf(stderr, "reflowrun: cannot write %s\n", run.png.c_str());
            return 1;
        }
        const RichDocument& doc = Form1->RichEdit1->Document();
        bool written = !run.dump || DumpDocument(doc, error ? &*error : nullptr);
        if (run.lines && written) written = DumpLines(doc);
        if (run.placement && written) {
            PrintPlacement(*Form1->Widget());
            written = std::fflush(stdout) == 0;
        }
        // A dump cut short must not pass for a whole one.
        if (!written) return DumpNotWritten();
    } catch (const Exception& e) {
        std::fprintf(stderr, "reflowrun: %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<RunArguments> run = ParseRunArguments(argc, argv);
    if (!run || run->png.empty()) return RunUsage();  // this form is reflowrun --window only
    return Run(*run);
}
