// SelectionFetch: another X11 or Wayland program's clipboard text read by the program itself, a
// block at a time, each block encoded as Big5 as it comes, with the window painted meanwhile.
#pragma once

#include <QClipboard>
#include <optional>

#include "document/PieceTable.h"
#include "view/ViewHost.h"

namespace bytefold {

// The text another program offers as the clipboard or the primary selection, as a paste inserts
// it: another bytefold's bytes as they are, else the text encoded as Big5Codec::Encode does,
// read over a connection of its own (the ICCCM's INCR transfer when the owner answers with one),
// into blocks of memory that are never copied again. Nothing when Qt is to read it instead: not
// on X11, or the offer is this program's own. No owner: an empty paste.
//
// While it reads, the host is told it is busy (on a form: a busy cursor, the window painted,
// keys and clicks dropped, a progress box after half a second): Escape or Cancel stop
// it with EAbort. An owner that refuses, goes away or sends nothing for 10 s, or an offer with no
// text, raises EReadError naming what happened; memory that cannot be had, EOutOfMemory.
std::optional<SharedPieces> ReadOtherProgramsText(QClipboard::Mode mode, ViewHost& host);

// The same for another Wayland program's offer (where wayland::Serves(mode)), read from the pipe
// its owner writes into, with the same busy host, errors and memory.
SharedPieces ReadWaylandProgramsText(QClipboard::Mode mode, ViewHost& host);

}  // namespace bytefold
