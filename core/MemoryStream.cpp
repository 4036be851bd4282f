#include "core/MemoryStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/BigAlloc.h"
#include "core/Exceptions.h"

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
    BigFree(memory_, static_cast<std::size_t>(size_) + 1);
    memory_ = nullptr;
    size_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    IgnoreLeaseBreakSignal();
    // O_NONBLOCK: opening a FIFO or a file under someone's write lease must not wait.
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw EFOpenError(messages::CannotOpenFile(fileName));

    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw EFOpenError(messages::CannotOpenFile(fileName));

    // Linux has no share modes: a read lease is refused (EAGAIN) exactly when the file is open
    // for writing somewhere, and while we hold it a new writer waits for us. Any other refusal
    // (a file we don't own, a filesystem without leases) leaves us to load without it.
    if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN) throw EFOpenError(messages::CannotOpenFile(fileName));

    if (info.st_size > std::numeric_limits<std::int32_t>::max()) throw EStreamError(std::string(messages::OutOfMemoryStream));
    const auto size = static_cast<std::int32_t>(info.st_size);

    void* memory = BigAlloc(static_cast<std::size_t>(size) + 1);
    if (!memory) throw EStreamError(std::string(messages::OutOfMemoryStream));

    std::size_t got = 0;
    auto* out = static_cast<char*>(memory);
    while (got < static_cast<std::size_t>(size)) {
        const ssize_t r = ::read(file.get(), out + got, static_cast<std::size_t>(size) - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            BigFree(memory, static_cast<std::size_t>(size) + 1);
            throw EReadError(std::string(messages::StreamRead));
        }
        got += static_cast<std::size_t>(r);
    }

    Clear();
    memory_ = memory;
    size_ = size;
}

}  // namespace bytefold
