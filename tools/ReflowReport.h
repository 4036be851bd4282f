// What reflowrun's plain and window forms share: the arguments they take, the path the dialog
// answers, and what they print with --dump, --lines and --time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "document/RichDocument.h"

namespace bytefold {

// A file dialog answers with a full path: a relative one is taken from the working folder.
inline std::string DialogPath(std::string path) {
    if (!path.empty() && path[0] != '/') {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec) path = (cwd / path).string();
    }
    return path;
}

// reflowrun [--dump] [--lines] [--time] [--columns N | --window PNG] FILE WIDTH_TEXT, for both forms:
// the plain one hands a --window run to the window form with the same arguments.
struct RunArguments {
    bool dump = false;
    bool lines = false;
    bool time = false;
    long long columns = 20;  // the plain form's view width
    std::string png;         // --window: the window form's picture; empty for the plain form
    std::string file;        // as the dialog answers it, a full path
    std::string widthText;
};

// Prints the usage line; returns the exit status of a usage error.
inline int RunUsage() {
    std::fprintf(stderr, "usage: reflowrun [--dump] [--lines] [--time] [--columns N | --window PNG] FILE WIDTH_TEXT\n");
    return 2;
}

// The arguments, or nothing when they are not of that form.
inline std::optional<RunArguments> ParseRunArguments(int argc, char** argv) {
    RunArguments run;
    bool columns = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--dump") {
            run.dump = true;
        } else if (a == "--lines") {
            run.lines = true;
        } else if (a == "--time") {
            run.time = true;
        } else if (a == "--window" && i + 1 < argc) {
            run.png = argv[++i];
            if (run.png.empty()) return std::nullopt;
        } else if (a == "--columns" && i + 1 < argc) {
            char* end = nullptr;
            run.columns = std::strtoll(argv[++i], &end, 10);
            if (*end || run.columns < 1 || run.columns > 1000000) return std::nullopt;
            columns = true;
        } else {
            break;
        }
    }
    if (argc - i != 2 || (columns && !run.png.empty())) return std::nullopt;
    run.file = DialogPath(argv[i]);
    run.widthText = argv[i + 1];
    return run;
}

// "error <Class> <message>" when the run raised, "text <hex>", then "colour <first> <last> <TColor>"
// per run of non-default colour.
inline void DumpDocument(const RichDocument& doc, const Exception* error) {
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

// "line <first> <end> <width>" per displayed line: where the view wrapped and how wide each line
// is in the layout's units (columns, or the window's logical pixels, whatever its scale), TABs
// reaching their stops as in layout.
inline void DumpLines(const RichDocument& doc) {
    for (std::optional<LineSpan> line = doc.LineAt(0); line; line = doc.NextLine(*line)) {
        std::printf("line %lld %lld %lld\n", static_cast<long long>(line->start), static_cast<long long>(line->end),
                    static_cast<long long>(doc.Geometry(*line).Width()));
    }
}

// Wall time of one stretch of work, printed to stderr as "seconds S" for the benchmarks.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    void Print() const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        std::fprintf(stderr, "seconds %.6f\n", elapsed.count());
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace bytefold
