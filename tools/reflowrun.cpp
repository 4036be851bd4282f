// reflowrun: runs the click procedure without a window, on the document model, and can dump the result.
// With --window it hands over to reflowrun-window, which runs it in the real window: this program
// itself loads no Qt, so that timing it times the procedure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "document/RichDocument.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"
#include "tools/ReflowReport.h"

namespace {

using namespace bytefold;

int Usage() {
    std::fprintf(stderr, "usage: reflowrun [--dump] [--lines] [--time] [--columns N | --window PNG] FILE WIDTH_TEXT\n");
    return 2;
}

// Runs reflowrun-window from this program's folder with the same arguments.
int ExecWindow(char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string companion = ((ec ? std::filesystem::path(argv[0]) : self).parent_path() / "reflowrun-window").string();
    argv[0] = const_cast<char*>(companion.c_str());
    ::execv(companion.c_str(), argv);
    std::fprintf(stderr, "reflowrun: --window needs %s, which cannot be run\n", companion.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool dump = false;
    bool lines = false;
    bool time = false;
    long long columns = 20;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--dump") {
            dump = true;
        } else if (a == "--lines") {
            lines = true;
        } else if (a == "--time") {
            time = true;
        } else if (a == "--window") {
            return ExecWindow(argv);
        } else if (a == "--columns" && i + 1 < argc) {
            char* end = nullptr;
            columns = std::strtoll(argv[++i], &end, 10);
            if (*end || columns < 1 || columns > 1000000) return Usage();
        } else {
            break;
        }
    }
    if (argc - i != 2) return Usage();

    RichDocument doc;
    FixedPitchMeasure measure;
    doc.SetLayout(&measure, static_cast<int>(columns));
    FixedPicker picker{DialogPath(argv[i])};
    FixedEdit edit{argv[i + 1]};
    const Stopwatch watch;
    try {
        RunReflow(doc, picker, edit);
        if (time) watch.Print();
        if (dump) DumpDocument(doc, nullptr);
    } catch (const Exception& e) {
        if (time) watch.Print();
        if (dump) DumpDocument(doc, &e);
    }
    if (lines) DumpLines(doc);
    return 0;
}
