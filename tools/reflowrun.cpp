// reflowrun: runs the click procedure without a window, on the document model, and can dump the result.
// With --window it hands over to reflowrun-window, which runs it in the real window: this program
// itself loads no Qt, so that timing it times the procedure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Exceptions.h"
#include "core/Executable.h"
#include "document/RichDocument.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"
#include "tools/ReflowReport.h"

namespace {

using namespace bytefold;

// Runs reflowrun-window from this program's folder with the same arguments.
int ExecWindow(char** argv) {
    const std::string self = ExecutablePath();
    std::string companion = (std::filesystem::path(self.empty() ? argv[0] : self).parent_path() / "reflowrun-window").string();
    argv[0] = companion.data();
    ::execv(companion.c_str(), argv);
    std::fprintf(stderr, "reflowrun: --window needs %s, which cannot be run\n", companion.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<RunArguments> run = ParseRunArguments(argc, argv);
    if (!run) return RunUsage();
    if (!run->png.empty()) return ExecWindow(argv);

    RichDocument doc;
    FixedPitchMeasure measure;
    doc.SetLayout(&measure, static_cast<int>(run->columns));
    FixedPicker picker{run->file};
    FixedEdit edit{run->widthText};
    const Stopwatch watch;
    bool written = true;
    try {
        RunReflow(doc, picker, edit);
        if (run->time) watch.Print();
        if (run->dump) written = DumpDocument(doc, nullptr);
    } catch (const Exception& e) {
        if (run->time) {
            watch.Print();
            PrintRaised(e);
        }
        if (run->dump) written = DumpDocument(doc, &e);
    }
    if (run->lines && written) written = DumpLines(doc);
    // A dump cut short must not pass for a whole one.
    return written ? 0 : DumpNotWritten();
}
