// MappedFile: a file's bytes where they lie, read-only, kept as they were at the load for as long as they are held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/Position.h"

namespace bytefold {

// The bytes are a private read-only mapping of the file, held under a read lease: while we hold
// it, Linux makes anyone who opens the file for writing or truncates it wait for us. When one
// comes, a thread of our own takes a private copy of the bytes at the same addresses and only
// then lets the writer go on, so what is shown never changes and never faults. A copy that does
// not fit the memory is not taken: the bytes are withdrawn instead (they read as zero bytes from
// then on, still without a fault) and the listeners hear of it.
class MappedFile {
public:
    // Maps `size` bytes (at least one) of the open regular file `fd`, on which this process holds
    // a read lease that it set up with PrepareLease, and takes the descriptor (closing it gives up
    // the lease). Null when the file cannot be mapped; the descriptor is then still the caller's.
    static std::shared_ptr<MappedFile> Map(int fd, Pos size);

    // Sets up `fd` so that a break of a lease we take on it reaches our watching thread. Call it
    // before taking the lease; false when the signal cannot be routed (then take no lease on
    // which the mapping would rely).
    static bool PrepareLease(int fd);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* Bytes() const { return base_; }
    Pos Size() const { return size_; }
    // Whether a writer came and the bytes are now a private copy of what the file held.
    bool Copied() const { return state_.load() == 1; }
    // Whether a writer came, no copy could be had, and the bytes read as zero bytes now.
    bool Withdrawn() const { return state_.load() == 2; }

    // Called on the watching thread with Bytes() of a mapping whose bytes were just withdrawn:
    // whoever shows them must let them go and say so. One listener; a new one replaces it; null
    // removes it.
    static void SetWithdrawnListener(std::function<void(const void* bytes)> listener);

    // For tests: the most anonymous memory a copy may take; copies larger than this are withdrawn
    // instead. Negative: the program's own rule (what the machine has available).
    static void SetCopyLimitForTesting(Pos bytes);
    // For tests: how long a copy may take before it is given up for a withdrawal. Negative: the
    // program's own rule (two thirds of the kernel's lease-break time).
    static void SetCopyTimeForTesting(int milliseconds);

private:
    friend class LeaseWatch;
    MappedFile(int fd, char* base, Pos size, Pos mapped);
    // The writer is at the door: copy or withdraw, then give up the lease. On the watching thread,
    // under the registry's lock.
    void KeepAsItWas();

    int fd_;
    char* base_;
    Pos size_;
    Pos mapped_;  // the mapping's length, whole pages
    std::atomic<int> state_{0};  // 0 the file's pages, 1 copied, 2 withdrawn; changed under the registry's lock
};

}  // namespace bytefold
