#include "core/MemoryStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/AnsiString.h"
#include "core/BigAlloc.h"
#include "core/Exceptions.h"
#include "core/FileWriters.h"
#include "core/LoadProgress.h"
#include "core/MappedFile.h"

namespace bytefold {
namespace {

// Holding a read lease, the kernel signals SIGIO when a writer opens the file; its default
// action would end the process, and the writer only needs us to finish and close.
void IgnoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

// Whether the file is as it was: a write or truncation changes the size or the modification
// time, and anything done to the inode the change time. Compared to the nanosecond; a write in
// the same clock tick as the one before can keep them only where the filesystem stamps coarsely.
bool Unchanged(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);  // closing also gives up the lease
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::atomic<bool> mapFiles{true};
std::atomic<int> blockDelayMicroseconds{0};

// Reports `done` of `total`; raises EAbort when the user has had enough.
void Advance(Pos done, Pos total) {
    if (const int delay = blockDelayMicroseconds.load()) ::usleep(static_cast<useconds_t>(delay));
    if (LoadProgress* progress = CurrentLoadProgress(); progress && !progress->Advance(done, total)) {
        throw EAbort(std::string(messages::OperationAborted));
    }
}

// The first zero byte of bytes already in memory, in blocks: each block's progress is told, and
// the kernel is asked to read well ahead of a scan that meets a file still on disk.
Pos ScanForZero(const char* bytes, Pos size) {
    constexpr Pos kBlock = Pos{8} << 20;
    constexpr Pos kAhead = Pos{64} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto advise = [&](Pos from, Pos to, int advice) {
        const auto start = reinterpret_cast<std::uintptr_t>(bytes + from) & ~(page - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(bytes + to);
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, advice);
    };
    advise(0, std::min(size, kAhead), MADV_WILLNEED);
    for (Pos at = 0; at < size;) {
        if (at % kAhead == 0 && at + kAhead < size) advise(at + kAhead, std::min(size, at + 2 * kAhead), MADV_WILLNEED);
        const Pos block = std::min(kBlock, size - at);
        if (const void* zero = std::memchr(bytes + at, 0, static_cast<std::size_t>(block))) {
            return static_cast<const char*>(zero) - bytes;
        }
        at += block;
        Advance(at, size);
    }
    return size;
}

}  // namespace

void TMemoryStream::Clear() {
    memory_.reset();
    size_ = 0;
    beforeZero_ = 0;
    mapped_ = false;
}

void TMemoryStream::SetMappingForTesting(bool map) { mapFiles.store(map); }

void TMemoryStream::SetBlockDelayForTesting(int microseconds) { blockDelayMicroseconds.store(microseconds); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    IgnoreLeaseBreakSignal();
    // Opening a device can act on it (a serial line's DTR, a watchdog): the name is first looked up
    // without opening anything, and only a regular file is opened, that very one, through its
    // look-up (the name may point elsewhere by then). O_NONBLOCK: a file under someone's write
    // lease must not make us wait.
    struct stat info {};
    FileHandle probe(::open(fileName.c_str(), O_PATH | O_CLOEXEC));
    if (probe.get() < 0 || ::fstat(probe.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw EFOpenError(messages::CannotOpenFile(fileName));
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(("/proc/self/fd/" + std::to_string(probe.get())).c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by name again, and refused unless it is still the file looked at.
        fd = ::open(fileName.c_str(), kFlags);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)) {
            ::close(fd);
            fd = -1;
        }
    }
    FileHandle file(fd);
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) throw EFOpenError(messages::CannotOpenFile(fileName));
    const Pos size = info.st_size;
    // No machine has the memory or the address space for more, and the view's positions (three
    // for each byte of a file at width 1) must stay far inside 64 bits.
    constexpr Pos kLargest = Pos{1} << 56;
    if (size > kLargest) throw EStreamError(std::string(messages::OutOfMemoryStream));

    // Linux has no share modes: a read lease is refused (EAGAIN) exactly when the file is open
    // for writing somewhere, and while we hold it a new writer waits for us. It is refused too
    // (EACCES) on a file we don't own: then the writers we can see under /proc must stand in.
    // Any other refusal (a filesystem without leases) leaves us to load without it; the check
    // after the read still keeps a changing file out. Only where the lease holds every writer are
    // the file's pages mapped: elsewhere a writer the lease never hears of could change them or cut
    // them off under the view, and the file is read into memory, checked as one without a lease.
    const bool mayMap = mapFiles.load() && size > 0 && MappedFile::LeaseHoldsEveryWriter(file.get()) && MappedFile::PrepareLease(file.get());
    bool leased = true;
    if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0) {
        leased = false;
        const int refusal = errno;
        if (refusal == EAGAIN) throw EFOpenError(messages::CannotOpenFile(fileName));
        if ((refusal == EACCES || refusal == EPERM) && VisibleWriterExists(info)) throw EFOpenError(messages::CannotOpenFile(fileName));
    }

    // Under the lease nobody can change the file while we hold it, so its own pages can be shown:
    // nothing is copied, and only the pages looked at stay in memory, shared with the page cache.
    if (leased && mayMap) {
        // The size was read before the lease, and a writer may have come and gone in between: a
        // file cut short would fault past its new end once mapped at the old size. Under the lease
        // it can no longer change, so what is here now is what was read, or the file changed
        // while it was being loaded.
        struct stat leasedInfo {};
        if (::fstat(file.get(), &leasedInfo) != 0 || !Unchanged(info, leasedInfo)) throw EReadError(std::string(messages::StreamRead));
        if (std::shared_ptr<MappedFile> mapping = MappedFile::Map(file.get(), size)) {
            file.release();
            const Pos beforeZero = ScanForZero(mapping->Bytes(), size);
            if (mapping->Withdrawn()) throw EReadError(std::string(messages::StreamRead));
            const char* bytes = mapping->Bytes();
            memory_ = std::shared_ptr<const void>(std::move(mapping), bytes);
            size_ = size;
            beforeZero_ = beforeZero;
            mapped_ = true;
            return;
        }
    }

    if (size < 0 || static_cast<std::uint64_t>(size) >= SIZE_MAX) throw EStreamError(std::string(messages::OutOfMemoryStream));
    const std::size_t bytes = static_cast<std::size_t>(size) + 1;
    void* raw = BigAlloc(bytes);
    if (!raw) throw EStreamError(std::string(messages::OutOfMemoryStream));
    std::shared_ptr<void> memory(raw, [bytes](void* p) { BigFree(p, bytes); });

    // In blocks that fit the cache, each searched for a zero byte right after it arrives.
    constexpr std::size_t kBlock = std::size_t{2} << 20;
    constexpr std::size_t kReportEvery = std::size_t{8} << 20;
    std::size_t got = 0;
    const auto total = static_cast<std::size_t>(size);
    std::size_t beforeZero = total;
    auto* out = static_cast<char*>(raw);
    while (got < total) {
        const std::size_t want = std::min(kBlock, total - got);
        const ssize_t r = ::read(file.get(), out + got, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw EReadError(std::string(messages::StreamRead));
        if (beforeZero == total) {
            const std::size_t clean = AnsiString::UpToZero(out + got, static_cast<std::size_t>(r)).size();
            if (clean < static_cast<std::size_t>(r)) beforeZero = got + clean;
        }
        const std::size_t before = got;
        got += static_cast<std::size_t>(r);
        if (got / kReportEvery != before / kReportEvery || got == total) Advance(static_cast<Pos>(got), size);
    }
    // Without a lease (or past one broken by a writer that has waited its time) the file may have
    // changed while it was read: then what we hold may be half old, half new, and none of it is shown.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || !Unchanged(info, after)) throw EReadError(std::string(messages::StreamRead));

    memory_ = std::move(memory);
    size_ = size;
    beforeZero_ = static_cast<Pos>(beforeZero);
    mapped_ = false;
}

void TMemoryStream::Check() const {
    const auto fail = [](const char* what) { throw std::logic_error(std::string("TMemoryStream: ") + what); };
    if (size_ < 0) fail("a negative size");
    if (size_ > 0 && !memory_) fail("bytes without memory");
    if (beforeZero_ < 0 || beforeZero_ > size_) fail("the count before the first zero byte is outside the bytes");
    const auto* bytes = static_cast<const unsigned char*>(memory_.get());
    if (beforeZero_ < size_ && bytes[beforeZero_] != 0) fail("no zero byte where the count stops");
    if (beforeZero_ > 0 && std::memchr(bytes, 0, static_cast<std::size_t>(beforeZero_))) fail("a zero byte before the one counted");
}

}  // namespace bytefold
