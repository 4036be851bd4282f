/*
 * Runs the real form through one click without a screen and hands the resulting document to the
 * caller's report. An error raised by the click is caught by the application's handler, stored,
 * and passed to report after the picture is saved. Exceptions that reach the outer catch are
 * printed instead and give status 1.
 */
#include "tools/ReflowWindow.h"

#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/Unit1.h"
#include "ui/DialogDriver.h"

namespace bytefold {

int RunInWindow(const std::string& path, const std::string& widthText, const std::string& png,
                const std::function<void(RichDocument&, const Exception*)>& report) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplicationScope application;
    std::optional<Exception> error;
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Form1->Show();
        QApplication::processEvents();
        Form1->Edit1->SetText(widthText);
        // What the click raises is kept for the report instead of being shown in a box.
        std::string errorClass;
        Application->OnException = [&](const Exception& e) {
            errorClass = e.ClassName();
            // Only the message is copied, into a plain Exception, so the raised class's name is
            // kept beside it.
            error.emplace(e.Message());
        };
        const QString typed = QFile::decodeName(path.c_str());
        // Queued before the click, since the click itself opens the dialog that this answers.
        driver::Soon([typed] { return driver::AnswerFileDialog(typed); });
        Form1->Button1->Click();
        QApplication::processEvents();
        // An empty png skips the picture; a failed save returns before report is called.
        if (!png.empty() && !Form1->Widget()->grab().save(QString::fromStdString(png), "PNG")) {
            std::fprintf(stderr, "reflowrun: cannot write %s\n", png.c_str());
            return 1;
        }
        if (error) {
            // The report names the class the click raised; keep it with the message.
            struct Named : Exception {
                Named(const std::string& message, std::string name) : Exception(message), name_(std::move(name)) {}
                const char* ClassName() const override { return name_.c_str(); }
                std::string name_;
            } named(error->Message(), errorClass);
            report(Form1->RichEdit1->Document(), &named);
        } else {
            report(Form1->RichEdit1->Document(), nullptr);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "reflowrun: %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    }
    // A click that raised still ends here with 0, its error having gone to report.
    return 0;
}

}  // namespace bytefold
