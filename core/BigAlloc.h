// BigAlloc: memory for whole files, backed by huge pages where the kernel allows.
#pragma once

#include <cstddef>
#include <new>

namespace bytefold {

// Null when the memory can't be had. Blocks of a few MiB and more come straight from the kernel,
// aligned to a huge page and with transparent huge pages asked for: reading a 64 MiB file into
// one then costs 32 page faults, not 16384, and is about as fast as the kernel's own copy.
void* BigAlloc(std::size_t bytes) noexcept;
void BigFree(void* p, std::size_t bytes) noexcept;

// Asks for huge pages for the aligned 2 MiB stretches of memory someone else allocated, before
// it is first written: a big buffer then faults a few hundred times instead of tens of thousands.
void AdviseHugePages(void* p, std::size_t bytes) noexcept;

// A standard allocator over BigAlloc, for containers that may hold a whole file.
template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = BigAlloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { BigFree(p, n * sizeof(T)); }
    friend bool operator==(const BigAllocator&, const BigAllocator&) { return true; }
};

}  // namespace bytefold
