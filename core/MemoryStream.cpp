#include "core/MemoryStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

private:
    int fd_;
};

}  // namespace

void TMemoryStream::Clear() {
    memory_.reset();
    size_ = 0;
    beforeZero_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    IgnoreLeaseBreakSignal();
    // O_NONBLOCK: opening a FIFO or a file under someone's write lease must not wait.
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw EFOpenError(messages::CannotOpenFile(fileName));

    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw EFOpenError(messages::CannotOpenFile(fileName));

    // Linux has no share modes: a read lease is refused (EAGAIN) exactly when the file is open
    // for writing somewhere, and while we hold it a new writer waits for us. It is refused too
    // (EACCES) on a file we don't own: then the writers we can see under /proc must stand in.
    // Any other refusal (a filesystem without leases) leaves us to load without it; the check
    // after the read still keeps a changing file out.
    if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0) {
        const int refusal = errno;
        if (refusal == EAGAIN) throw EFOpenError(messages::CannotOpenFile(fileName));
        if ((refusal == EACCES || refusal == EPERM) && VisibleWriterExists(info)) throw EFOpenError(messages::CannotOpenFile(fileName));
    }

    if (info.st_size > std::numeric_limits<std::int32_t>::max()) throw EStreamError(std::string(messages::OutOfMemoryStream));
    const auto size = static_cast<std::int32_t>(info.st_size);

    const std::size_t bytes = static_cast<std::size_t>(size) + 1;
    void* raw = BigAlloc(bytes);
    if (!raw) throw EStreamError(std::string(messages::OutOfMemoryStream));
    std::shared_ptr<void> memory(raw, [bytes](void* p) { BigFree(p, bytes); });

    // In blocks that fit the cache, each searched for a zero byte right after it arrives.
    constexpr std::size_t kBlock = std::size_t{2} << 20;
    std::size_t got = 0;
    std::size_t beforeZero = static_cast<std::size_t>(size);
    auto* out = static_cast<char*>(raw);
    while (got < static_cast<std::size_t>(size)) {
        const std::size_t want = std::min(kBlock, static_cast<std::size_t>(size) - got);
        const ssize_t r = ::read(file.get(), out + got, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw EReadError(std::string(messages::StreamRead));
        if (beforeZero == static_cast<std::size_t>(size)) {
            const std::size_t clean = AnsiString::UpToZero(out + got, static_cast<std::size_t>(r)).size();
            if (clean < static_cast<std::size_t>(r)) beforeZero = got + clean;
        }
        got += static_cast<std::size_t>(r);
    }
    // Without a lease (or past one broken by a writer that has waited its time) the file may have
    // changed while it was read: then what we hold may be half old, half new, and none of it is shown.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || !Unchanged(info, after)) throw EReadError(std::string(messages::StreamRead));

    memory_ = std::move(memory);
    size_ = size;
    beforeZero_ = static_cast<std::int32_t>(beforeZero);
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
