// reflowrun-window: reflowrun's --window form. The real Form1 on Qt's offscreen platform: the
// width typed into Edit1, Button1 clicked, the file dialog answered with the path, the window
// painted and saved as a PNG.
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "tools/ReflowReport.h"
#include "ui/DialogDriver.h"

namespace {

using namespace bytefold;

// --time gives the seconds from the dialog's answer to the painted window: the click's own work,
// which the picture taken afterwards is not.
int Run(const RunArguments& run) {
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
        Form1->Edit1->SetText(run.widthText);
        // What the click raises is kept for the report instead of being shown in a box.
        std::optional<Exception> error;
        std::string errorClass;
        Application->OnException = [&](const Exception& e) {
            errorClass = e.ClassName();
            error.emplace(e.Message());
        };
        std::optional<Stopwatch> watch;
        const QString typed = QFile::decodeName(run.file.c_str());
        driver::Soon([typed, &watch] {
            if (!driver::AnswerFileDialog(typed)) return false;
            watch.emplace();
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();  // the view paints what the run left
        if (run.time && watch) watch->Print();
        const QPixmap shot = Form1->Widget()->grab();
        if (!shot.save(QString::fromStdString(run.png), "PNG")) {
            std::fprintf(stderr, "reflowrun: cannot write %s\n", run.png.c_str());
            return 1;
        }
        if (run.dump && error) {
            // The report names the class the click raised; keep it with the message.
            struct Named : Exception {
                Named(const std::string& message, std::string name) : Exception(message), name_(std::move(name)) {}
                const char* ClassName() const override { return name_.c_str(); }
                std::string name_;
            } named(error->Message(), errorClass);
            DumpDocument(Form1->RichEdit1->Document(), &named);
        } else if (run.dump) {
            DumpDocument(Form1->RichEdit1->Document(), nullptr);
        }
        if (run.lines) DumpLines(Form1->RichEdit1->Document());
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
