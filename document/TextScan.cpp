#include "document/TextScan.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <string_view>

namespace bytefold {

namespace {
// The last CR or LF in a run of bytes, or nullptr.
const char* LastBreakInRun(std::string_view run) {
    const auto* lf = static_cast<const char*>(::memrchr(run.data(), '\n', run.size()));
    const auto* cr = static_cast<const char*>(::memrchr(run.data(), '\r', run.size()));
    if (!lf) return cr;
    if (!cr) return lf;
    return std::less<const char*>()(lf, cr) ? cr : lf;
}
}  // namespace

Pos LastBreakIn(const PieceTable& text, Pos from, Pos to) {
    from = std::max<Pos>(from, 0);
    to = std::min(to, text.Length());
    if (from >= to) return -1;
    // Piece by piece from the one that holds to - 1 backwards, and in each the runs of bytes
    // that lie one after the other in memory, from the last one backwards.
    for (std::size_t i = text.Find(to - 1);; --i) {
        const Piece& piece = text.PieceAt(i);
        const Pos start = text.PieceStart(i);
        const Pos base = piece.offset - start;  // virtual = position + base
        const Pos low = std::max(from, start) + base;
        for (Pos v = to + base; v > low;) {
            const Pos runStart = std::max(piece.RunStart(v - 1), low);
            const std::string_view run = piece.Run(runStart, v);
            if (const char* hit = LastBreakInRun(run)) return runStart - base + (hit - run.data());
            v = runStart;
        }
        if (start <= from || i == 0) return -1;
        to = start;
    }
}

}  // namespace bytefold
