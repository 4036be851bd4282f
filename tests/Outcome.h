// What a run of the click procedure ends in: the error it raised, the view's text and its colours.
// One form for every test that judges a run (expectations written by hand, the reference
// procedure's answer, the document's state after a run), so that they compare as they are.
// Standard library only: the reference model and the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace bytefold::testutil {

// The class name and message of the bytefold error that was raised; empty strings when none.
struct Raised {
    std::string className;
    std::string message;
    friend bool operator==(const Raised&, const Raised&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return r.className.empty() ? os << "(nothing raised)" : os << r.className << " \"" << r.message << '"';
}

// One maximal run of positions whose colour is not the view's default.
struct ColourRun {
    std::int64_t first;
    std::int64_t last;
    std::int32_t colour;
    friend bool operator==(const ColourRun&, const ColourRun&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ColourRun& r) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(r.colour));
    return os << '[' << r.first << ".." << r.last << ' ' << hex << ']';
}

// The colour runs of a text of `length` positions, colourAt(p) giving the colour at p.
template <class ColourAt>
std::vector<ColourRun> ColourRunsOf(std::int64_t length, ColourAt&& colourAt, std::int32_t defaultColour) {
    std::vector<ColourRun> runs;
    for (std::int64_t p = 0; p < length;) {
        const std::int32_t c = colourAt(p);
        std::int64_t q = p + 1;
        while (q < length && colourAt(q) == c) ++q;
        if (c != defaultColour) runs.push_back({p, q - 1, c});
        p = q;
    }
    return runs;
}

// Bytes in a readable form for failure messages: printable ASCII as is, the rest as \xNN.
inline std::string Visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

struct Outcome {
    Raised raised;
    std::string text;
    std::vector<ColourRun> colours;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << o.raised << ", text \"" << Visible(o.text) << "\", colours";
    for (const ColourRun& r : o.colours) os << ' ' << r;
    return os;
}

}  // namespace bytefold::testutil
