#include "core/BigAlloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "core/MemoryBudget.h"

namespace bytefold {
namespace {
constexpr std::size_t kBig = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* BigAlloc(std::size_t bytes) noexcept {
    if (bytes < kBig) return std::malloc(bytes ? bytes : 1);
    // Linux grants address space it may not have: memory it cannot give is refused here, not
    // met later as a kill by the kernel (or by the memory cgroup) when it is written.
    if (bytes > static_cast<std::size_t>(INT64_MAX) || !MemoryFits(static_cast<Pos>(bytes))) return nullptr;
    // Map a huge page more than asked, keep the aligned part and give back the rest: the kernel
    // backs only aligned 2 MiB ranges with huge pages, and an unaligned block loses most of them.
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const std::size_t mapped = bytes + kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    const std::uintptr_t end = start + mapped;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint: without it we merely fault more often
    return block;
}

void AdviseHugePages(void* p, std::size_t bytes) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (start + bytes) & ~(kHugePage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void BigFree(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kBig) {
        std::free(p);
    } else {
        ::munmap(p, bytes);
    }
}

}  // namespace bytefold
