// Who else has a file open for writing, as far as /proc lets this process see.
#pragma once

#include <sys/stat.h>

namespace bytefold {

// True when some process this one may inspect holds a descriptor open for writing (O_WRONLY or
// O_RDWR) on the file `file` describes (same device and inode, whatever name it was opened by), or
// maps it shared and writable (which lets it write with its descriptor closed).
// Processes of other users are invisible unless we are privileged; a process that ends or closes
// its descriptors during the scan, and any entry that cannot be read, is passed over. Reads
// /proc once, one small read per open descriptor and the maps of each process, in constant memory.
bool VisibleWriterExists(const struct stat& file);

}  // namespace bytefold
