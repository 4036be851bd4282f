// reflowrun: runs the click procedure without a window, on the document model, and can dump the result.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "document/RichDocument.h"
#include "reflow/Reflow.h"
#ifdef BYTEFOLD_WINDOW
#include "tools/ReflowWindow.h"
#endif

namespace {

using namespace bytefold;

struct FixedPicker {
    std::string path;
    bool Execute() const { return true; }
    std::string FileName() const { return path; }
};

struct FixedEdit {
    std::string text;
    std::string_view Text() const { return text; }
};

int Usage() {
#ifdef BYTEFOLD_WINDOW
    std::fprintf(stderr, "usage: reflowrun [--dump] [--columns N | --window PNG] FILE WIDTH_TEXT\n");
#else
    std::fprintf(stderr, "usage: reflowrun [--dump] [--columns N] FILE WIDTH_TEXT\n");
#endif
    return 2;
}

void Dump(const RichDocument& doc, const Exception* error) {
    std::string out;
    if (error) {
        out += "error ";
        out += error->ClassName();
        out += ' ';
        out += error->Message();
        out += '\n';
    }
    static const char hex[] = "0123456789abcdef";
    const std::string text = doc.Text();
    out += "text";
    if (!text.empty()) out += ' ';
    for (unsigned char c : text) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    const TColor plain = doc.DefaultColour();
    const Pos length = doc.Length();
    for (Pos p = 0; p < length;) {
        const TColor c = doc.ColourAt(p);
        Pos q = p + 1;
        while (q < length && doc.ColourAt(q) == c) ++q;
        if (c != plain) std::printf("colour %lld %lld %08x\n", static_cast<long long>(p), static_cast<long long>(q - 1), static_cast<unsigned>(c));
        p = q;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool dump = false;
    std::string window;  // the PNG to save the window to
    long long columns = 20;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--dump") {
            dump = true;
#ifdef BYTEFOLD_WINDOW
        } else if (a == "--window" && i + 1 < argc) {
            window = argv[++i];
            if (window.empty()) return Usage();
#endif
        } else if (a == "--columns" && i + 1 < argc) {
            char* end = nullptr;
            columns = std::strtoll(argv[++i], &end, 10);
            if (*end || columns < 1 || columns > 1000000) return Usage();
        } else {
            break;
        }
    }
    if (argc - i != 2) return Usage();

    // A file dialog answers with a full path.
    std::string path = argv[i];
    if (!path.empty() && path[0] != '/') {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec) path = (cwd / path).string();
    }

#ifdef BYTEFOLD_WINDOW
    if (!window.empty()) {
        return RunInWindow(path, argv[i + 1], window, [dump](RichDocument& doc, const Exception* error) {
            if (dump) Dump(doc, error);
        });
    }
#endif
    RichDocument doc;
    FixedPitchMeasure measure;
    doc.SetLayout(&measure, static_cast<int>(columns));
    FixedPicker picker{path};
    FixedEdit edit{argv[i + 1]};
    try {
        RunReflow(doc, picker, edit);
        if (dump) Dump(doc, nullptr);
    } catch (const Exception& e) {
        if (dump) Dump(doc, &e);
    }
    return 0;
}
