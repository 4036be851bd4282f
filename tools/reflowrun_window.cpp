// reflowrun-window: reflowrun's --window form. The real Form1 on Qt's offscreen platform: the
// width typed into Edit1, Button1 clicked, the file dialog answered with the path, the window
// painted and saved as a PNG.
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/Unit1.h"
#include "tools/ReflowReport.h"
#include "ui/DialogDriver.h"

namespace {

using namespace bytefold;

int Usage() {
    std::fprintf(stderr, "usage: reflowrun [--dump] [--lines] [--time] --window PNG FILE WIDTH_TEXT\n");
    return 2;
}

// --time gives the seconds from the dialog's answer to the painted window: the click's own work,
// which the picture taken afterwards is not.
int Run(const std::string& path, const std::string& widthText, const std::string& png, bool dump, bool lines, bool time) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
        Form1->Edit1->SetText(widthText);
        // What the click raises is kept for the report instead of being shown in a box.
        std::optional<Exception> error;
        std::string errorClass;
        Application->OnException = [&](const Exception& e) {
            errorClass = e.ClassName();
            error.emplace(e.Message());
        };
        std::optional<Stopwatch> watch;
        const QString typed = QFile::decodeName(path.c_str());
        driver::Soon([typed, &watch] {
            if (!driver::AnswerFileDialog(typed)) return false;
            watch.emplace();
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();  // the view paints what the run left
        if (time && watch) watch->Print();
        const QPixmap shot = Form1->Widget()->grab();
        if (!png.empty() && !shot.save(QString::fromStdString(png), "PNG")) {
            std::fprintf(stderr, "reflowrun: cannot write %s\n", png.c_str());
            return 1;
        }
        if (dump && error) {
            // The report names the class the click raised; keep it with the message.
            struct Named : Exception {
                Named(const std::string& message, std::string name) : Exception(message), name_(std::move(name)) {}
                const char* ClassName() const override { return name_.c_str(); }
                std::string name_;
            } named(error->Message(), errorClass);
            DumpDocument(Form1->RichEdit1->Document(), &named);
        } else if (dump) {
            DumpDocument(Form1->RichEdit1->Document(), nullptr);
        }
        if (lines) DumpLines(Form1->RichEdit1->Document());
    } catch (const Exception& e) {
        std::fprintf(stderr, "reflowrun: %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool dump = false;
    bool lines = false;
    bool time = false;
    std::string png;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--dump") {
            dump = true;
        } else if (a == "--lines") {
            lines = true;
        } else if (a == "--time") {
            time = true;
        } else if (a == "--window" && i + 1 < argc) {
            png = argv[++i];
            if (png.empty()) return Usage();
        } else {
            break;
        }
    }
    if (argc - i != 2 || png.empty()) return Usage();
    return Run(DialogPath(argv[i]), argv[i + 1], png, dump, lines, time);
}
