// SelectionStream: hands a big copy to another X11 program a block at a time (the ICCCM's INCR
// transfer), converting each block when the reader asks for it, in every form a copy offers
// (kClipboardTargets: UTF-8, UTF-16, Latin-1, its bytes), also the targets a MULTIPLE names.
//
// Qt would convert the whole text first, freezing the window meanwhile and holding it all, then
// send it in property changes of 16 MiB that are slow to copy on every side. Here the reader gets
// its first block at once, the next one is converted while it reads, and a block stays small
// enough to live in the caches. Smaller copies, TARGETS and TIMESTAMP asked alone, and other
// platforms stay Qt's.
#pragma once

namespace bytefold {

// Starts serving this program's big clipboard and primary-selection offers itself, on X11; does
// nothing elsewhere or when already started. Needs the application object.
void StreamBigSelections();

}  // namespace bytefold
