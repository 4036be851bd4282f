#include "core/BigAlloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace bytefold {
namespace {
constexpr std::size_t kBig = std::size_t{4} << 20;
}

void* BigAlloc(std::size_t bytes) noexcept {
    if (bytes < kBig) return std::malloc(bytes ? bytes : 1);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it we merely fault more often
    return p;
}

void BigFree(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kBig) {
        std::free(p);
    } else {
        ::munmap(p, bytes);
    }
}

void* BigRealloc(void* p, std::size_t oldBytes, std::size_t newBytes) noexcept {
    if (!p) return BigAlloc(newBytes);
    if (oldBytes >= kBig && newBytes >= kBig) {
        void* q = ::mremap(p, oldBytes, newBytes, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) return nullptr;
        ::madvise(q, newBytes, MADV_HUGEPAGE);
        return q;
    }
    if (oldBytes < kBig && newBytes < kBig) return std::realloc(p, newBytes ? newBytes : 1);
    void* q = BigAlloc(newBytes);
    if (!q) return nullptr;
    std::memcpy(q, p, oldBytes < newBytes ? oldBytes : newBytes);
    BigFree(p, oldBytes);
    return q;
}

}  // namespace bytefold
