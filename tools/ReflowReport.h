// What reflowrun's plain and window forms share: the arguments they take, the path the dialog
// answers, and what they print with --dump, --lines and --time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// reflowrun [--dump] [--lines] [--time] [--columns N | --window PNG [--placement]] FILE WIDTH_TEXT,
// for both forms: the plain one hands a --window run to the window form with the same arguments.
struct RunArguments {
    bool dump = false;
    bool lines = false;
    bool time = false;
    bool placement = false;  // the window form: where the window went on its screen
    long long columns = 20;  // the plain form's view width
    std::string png;         // --window: the window form's picture; empty for the plain form
    std::string file;        // as the dialog answers it, a full path
    std::string widthText;
};

// Prints the usage line; returns the exit status of a usage error.
inline int RunUsage() {
    std::fprintf(stderr, "usage: reflowrun [--dump] [--lines] [--time] [--columns N | --window PNG [--placement]] FILE WIDTH_TEXT\n");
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
        } else if (a == "--placement") {
            run.placement = true;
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
    if (argc - i != 2 || (columns && !run.png.empty()) || (run.placement && run.png.empty())) return std::nullopt;
    run.file = DialogPath(argv[i]);
    run.widthText = argv[i + 1];
    return run;
}

// "error <Class> <message>" when the run raised, "text <hex>", then "colour <first> <last> <TColor>"
// per run of non-default colour. Written as it goes, a block of the text and whole colour runs at
// a time, so that a view of terabytes shows its head at once and costs one block of memory. False
// when a write failed (a closed pipe, a full disk): nothing more is written then, so a reader that
// stops early stops the dump too.
inline bool DumpDocument(const RichDocument& doc, const Exception* error) {
    constexpr Pos kDumpBlock = Pos{1} << 20;  // bytes of the text per write
    std::string head;
    if (error) {
        head += "error ";
        head += error->ClassName();
        head += ' ';
        head += error->Message();
        head += '\n';
    }
    const Pos length = doc.Length();
    head += length > 0 ? "text " : "text";
    if (std::fwrite(head.data(), 1, head.size(), stdout) != head.size()) return false;

    // The hex of a block, or colour lines up to that much and one more.
    std::vector<char> buffer(static_cast<std::size_t>(2 * kDumpBlock) + 64);
    char* const start = buffer.data();
    char* const full = start + 2 * kDumpBlock;
    char* at = start;
    const auto flush = [&] {
        const auto n = static_cast<std::size_t>(at - start);
        at = start;
        return std::fwrite(start, 1, n, stdout) == n;
    };
    static const char hex[] = "0123456789abcdef";
    for (Pos from = 0; from < length; from += kDumpBlock) {
        for (const unsigned char c : doc.TextRange(from, std::min(kDumpBlock, length - from))) {
            *at++ = hex[c >> 4];
            *at++ = hex[c & 15];
        }
        if (!flush()) return false;
    }
    *at++ = '\n';
    // A run is found whole (its pieces' points make its end arithmetic) and its line written as
    // "colour %lld %lld %08x" would be, by hand: a view at width 1 has a run every three bytes.
    const auto decimal = [](char* q, Pos v) {
        Pos digits = 1;
        for (Pos rest = v; rest >= 10; rest /= 10) ++digits;
        char* const end = q + digits;
        for (char* d = end; d != q; v /= 10) *--d = static_cast<char>('0' + v % 10);
        return end;
    };
    const TColor plain = doc.DefaultColour();
    for (Pos p = 0; p < length;) {
        const Pos end = std::max(doc.ColourRun(p, p, length).second, p + 1);
        const TColor c = doc.ColourAt(p);
        if (c != plain) {
            std::memcpy(at, "colour ", 7);
            at = decimal(at + 7, p);
            *at++ = ' ';
            at = decimal(at, end - 1);
            *at++ = ' ';
            for (int shift = 28; shift >= 0; shift -= 4) *at++ = hex[(static_cast<std::uint32_t>(c) >> shift) & 15];
            *at++ = '\n';
            if (at >= full && !flush()) return false;
        }
        p = end;
    }
    return flush() && std::fflush(stdout) == 0;
}

// Says on stderr that a dump (DumpDocument's or DumpLines') could not be written whole; the exit
// status of that.
inline int DumpNotWritten() {
    std::fprintf(stderr, "reflowrun: cannot write the dump: %s\n", std::strerror(errno));
    return 1;
}

// "line <first> <end> <width>" per displayed line: where the view wrapped and how wide each line
// is in the layout's units (columns, or the window's logical pixels, whatever its scale), TABs
// reaching their stops as in layout. False, as DumpDocument, when a write failed.
inline bool DumpLines(const RichDocument& doc) {
    for (std::optional<LineSpan> line = doc.LineAt(0); line; line = doc.NextLine(*line)) {
        if (std::printf("line %lld %lld %lld\n", static_cast<long long>(line->start), static_cast<long long>(line->end),
                        static_cast<long long>(doc.Geometry(*line).Width())) < 0) {
            return false;
        }
    }
    return std::fflush(stdout) == 0;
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

// With --time, what the run raised goes to stderr after its seconds, as "error <Class> <message>":
// a refused file's time must not pass for a figure of the work.
inline void PrintRaised(const Exception& error) {
    std::fprintf(stderr, "error %s %s\n", error.ClassName(), error.Message().c_str());
}

}  // namespace bytefold
