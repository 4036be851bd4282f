// TextScan: searches of the document's bytes that run over whole contiguous spans, not byte by byte.
#pragma once

#include "core/Position.h"
#include "document/PieceTable.h"

namespace bytefold {

// The last position in [from, to) that holds a CR or an LF, or -1 when there is none.
Pos LastBreakIn(const PieceTable& text, Pos from, Pos to);

}  // namespace bytefold
