// BigAlloc: memory for whole files, backed by huge pages where the kernel allows.
#pragma once

#include <cstddef>

namespace bytefold {

// Null when the memory can't be had. Blocks of a few MiB and more (what grows with a file or a
// paste) are first weighed against MemoryBudget, and come straight from the kernel, aligned to a
// huge page and with transparent huge pages asked for: reading a 64 MiB file into one then costs
// 32 page faults, not 16384, and is about as fast as the kernel's own copy.
void* BigAlloc(std::size_t bytes) noexcept;
void BigFree(void* p, std::size_t bytes) noexcept;

// Asks for huge pages for the aligned 2 MiB stretches of memory someone else allocated, before
// it is first written: a big buffer then faults a few hundred times instead of tens of thousands.
void AdviseHugePages(void* p, std::size_t bytes) noexcept;

}  // namespace bytefold
