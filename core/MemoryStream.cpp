#include "core/MemoryStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/AnsiString.h"
#include "core/BigAlloc.h"
#include "core/Exceptions.h"
#include "core/FileWriters.h"
#include "core/LoadProgress.h"
#include "core/MappedFile.h"
#include "core/Tuning.h"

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

// Reports `done` of `total`; raises EAbort when the user has had enough.
void Tell(Pos done, Pos total) {
    if (LoadProgress* progress = CurrentLoadProgress(); progress && !progress->Advance(done, total)) {
        throw EAbort(std::string(messages::OperationAborted));
    }
}

// How often the calling thread tells the load's progress while the readers work: the window
// behind it is pumped at its own pace (every few milliseconds), well within a frame.
constexpr std::chrono::milliseconds kReportEvery{4};

// Reads a file's bytes through its descriptor, from the start to `size`, and finds its first zero
// byte, on up to two threads of its own while the calling thread tells the load's progress (and
// so keeps a window painted and hears its Escape). The bytes go where `into` says, or, without
// it, through a small buffer per thread: a file shown where it lies needs only the first zero
// byte, and reading it so faults in no page of its mapping and makes no page table for it.
// Blocks are taken in turn from one counter, so the reads stay in order on disk; a block is small
// enough to be searched while it is still in the cache it was copied through, large enough that
// the calls cost nothing beside the copy.
class ZeroScan {
public:
    ZeroScan(int fd, Pos size, char* into, Pos block) : fd_(fd), size_(size), into_(into), block_(block), zero_(size) {}
    ZeroScan(const ZeroScan&) = delete;
    ZeroScan& operator=(const ZeroScan&) = delete;
    ~ZeroScan() { Stop(); }
    static constexpr Pos kShort = -1;

    // The offset of the first zero byte (the size when there is none); kShort when a block could
    // not be read whole (the file ends short of the size, or the device failed). EAbort when the
    // progress says stop. Either way no reader is left running.
    Pos Run() {
        const Pos blocks = (size_ + block_ - 1) / block_;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned readers = blocks > 1 ? std::min(2u, cores) : 1;
        // Each reader's buffer, taken here: a reader's thread has nowhere to raise to.
        std::vector<std::unique_ptr<char[]>> buffers;
        for (unsigned i = 0; i < readers && !into_; ++i) {
            buffers.emplace_back(new (std::nothrow) char[static_cast<std::size_t>(block_)]);
            if (!buffers.back()) throw EStreamError(std::string(messages::OutOfMemoryStream));
        }
        const auto buffer = [&](unsigned i) { return into_ ? nullptr : buffers[i].get(); };
        // The blocks come in order: a file still on disk is read ahead twice as far. (Asking for
        // 64 MiB ahead besides, as the scan of the mapping did, made a cold 1 GiB file 1.3 to 2
        // times slower here: the requests wait for the disk's queue in turn.)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (blocks <= 1) {
            Read(buffer(0));
        } else {
            for (unsigned i = 0; i < readers; ++i) {
                std::lock_guard lock(mutex_);
                try {
                    readers_.emplace_back([this, b = buffer(i)] { Read(b); });
                    ++running_;
                } catch (const std::system_error&) {  // no thread to be had: fewer readers
                    break;
                }
            }
            if (readers_.empty()) Read(buffer(0));
            for (;;) {
                std::unique_lock lock(mutex_);
                if (finished_.wait_for(lock, kReportEvery, [&] { return running_ == 0; })) break;
                lock.unlock();
                Tell(done_.load(), size_);  // throws EAbort: the readers are stopped on the way out
            }
            Stop();
        }
        if (failed_.load()) return kShort;
        const Pos zero = zero_.load();
        Tell(into_ || zero == size_ ? size_ : zero, size_);
        return zero;
    }

private:
    // Reads blocks into `buffer` (or where `into_` says) until none is left, then says it is done.
    void Read(char* buffer) {
        for (;;) {
            const Pos at = next_.fetch_add(1) * block_;
            // A copy needs every byte; otherwise nothing past a zero byte found already matters.
            if (at >= size_ || stop_.load() || failed_.load() || (!into_ && at >= zero_.load())) break;
            const Pos length = std::min(block_, size_ - at);
            char* out = into_ ? into_ + at : buffer;
            if (!ReadWhole(out, at, length)) {
                failed_.store(true);
                break;
            }
            if (const void* zero = std::memchr(out, 0, static_cast<std::size_t>(length))) {
                const Pos found = at + (static_cast<const char*>(zero) - out);
                Pos seen = zero_.load();
                while (found < seen && !zero_.compare_exchange_weak(seen, found)) {
                }
            }
            done_.fetch_add(length);
            if (const int delay = ProgramTuning().loadDelayMicroseconds.load()) ::usleep(static_cast<useconds_t>(delay * length / (Pos{8} << 20)));
        }
        std::lock_guard lock(mutex_);
        if (running_ > 0) --running_;  // none counted for a read on the calling thread
        finished_.notify_all();
    }

    bool ReadWhole(char* out, Pos at, Pos length) const {
        for (Pos got = 0; got < length;) {
            const ssize_t r = ::pread(fd_, out + got, static_cast<std::size_t>(length - got), at + got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;  // 0: the file ends short of the size it had
            got += r;
        }
        return true;
    }

    void Stop() {
        stop_.store(true);
        for (std::thread& reader : readers_) {
            if (reader.joinable()) reader.join();
        }
        readers_.clear();
    }

    const int fd_;
    const Pos size_;
    char* const into_;
    const Pos block_;
    std::atomic<Pos> next_{0};  // the next block to read, by number
    std::atomic<Pos> zero_;     // the first zero byte found so far
    std::atomic<Pos> done_{0};  // bytes read and searched
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    unsigned running_ = 0;  // readers on threads still reading, under mutex_
    std::vector<std::thread> readers_;
};

}  // namespace

void TMemoryStream::Clear() {
    memory_.reset();
    size_ = 0;
    beforeZero_ = 0;
    mapped_ = false;
}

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
    const bool mayMap = ProgramTuning().mapFiles.load() && size > 0 && MappedFile::LeaseHoldsEveryWriter(file.get()) && MappedFile::PrepareLease(file.get());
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
            const int fd = file.release();  // the mapping's now, open as long as it lives
            Pos beforeZero = ZeroScan(fd, size, nullptr, scanBlock_).Run();
            if (mapping->Withdrawn()) throw EReadError(std::string(messages::StreamRead));
            const char* bytes = mapping->Bytes();
            // A writer came during the scan, and the reads after it let go may have met the new
            // bytes or a file cut short: the copy in memory is what is shown, and what is searched.
            if (mapping->Copied()) beforeZero = static_cast<Pos>(AnsiString::UpToZero(bytes, static_cast<std::size_t>(size)).size());
            if (beforeZero == ZeroScan::kShort) throw EReadError(std::string(messages::StreamRead));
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

    const Pos beforeZero = ZeroScan(file.get(), size, static_cast<char*>(raw), scanBlock_).Run();
    if (beforeZero == ZeroScan::kShort) throw EReadError(std::string(messages::StreamRead));
    // Without a lease (or past one broken by a writer that has waited its time) the file may have
    // changed while it was read: then what we hold may be half old, half new, and none of it is shown.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || !Unchanged(info, after)) throw EReadError(std::string(messages::StreamRead));

    memory_ = std::move(memory);
    size_ = size;
    beforeZero_ = beforeZero;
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
