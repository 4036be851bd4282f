// MappedFile: a file's bytes where they lie, read-only, kept as they were at the load for as long as they are held.
#pragma once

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
// Where a page goes all the same (the kernel took the lease back from a stopped program and a
// writer cut the file short; a disk's read error), the read that meets it would end the process
// with SIGBUS: the process's handler then puts zero pages over the whole mapping and withdraws
// it, the read goes on over zeros, and the listeners hear of it as of any withdrawal.
class MappedFile {
public:
    // Whether a read lease on the open file `fd` holds back every writer of it, so that its pages
    // may be mapped: true on a local filesystem, false where writers can come from outside this
    // kernel (FUSE, NFS, SMB, 9p, cluster filesystems) or the filesystem is unknown.
    static bool LeaseHoldsEveryWriter(int fd);

    // Maps `size` bytes (at least one) of the open regular file `fd`, on which this process holds
    // a read lease that it set up with PrepareLease, and takes the descriptor (closing it gives up
    // the lease). Null when the file cannot be mapped (or too many mappings are held at once for
    // the fault handler to know them all); the descriptor is then still the caller's.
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
    bool Copied() const;
    // Whether a writer came and no copy could be had, or a page went under a read: the bytes read
    // as zero bytes now.
    bool Withdrawn() const;

    // Called on the watching thread with Bytes() of a mapping whose bytes were just withdrawn:
    // whoever shows them must let them go and say so. One listener; a new one replaces it; null
    // removes it.
    static void SetWithdrawnListener(std::function<void(const void* bytes)> listener);

    // Where the fault handler knows a mapping: its range and state, read from the handler.
    struct Slot;

private:
    friend class LeaseWatch;
    MappedFile(int fd, char* base, Pos size, Pos mapped, Slot* slot);
    // The writer is at the door: copy or withdraw, then give up the lease. On the watching thread,
    // under the registry's lock.
    void KeepAsItWas();
    // Puts zero pages where the file was, once withdrawn.
    void ZeroPages();
    // Whether the withdrawal is yet to be told: true once.
    bool TellOnce();
    // Whether the file's size and modification time are still those of the load.
    bool StillAsLoaded() const;

    int fd_;
    char* base_;
    Pos size_;
    Pos mapped_;  // the mapping's length, whole pages
    Slot* slot_;  // its state: 0 the file's pages, 1 copied, 2 withdrawn
    // The file's modification time at the load: a writer that changed it had the lease taken
    // from us by force, and what the pages hold may be new.
    long long modifiedSeconds_ = 0;
    long long modifiedNanoseconds_ = 0;
};

}  // namespace bytefold
