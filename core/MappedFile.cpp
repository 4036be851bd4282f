#include "core/MappedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/BigAlloc.h"
#include "core/MemoryBudget.h"

namespace bytefold {
namespace {

// A real-time signal carries the descriptor whose lease breaks (si_fd), and queues rather than merges.
int LeaseSignal() { return SIGRTMIN + 6; }

void NoAction(int) {}

Pos PageRounded(Pos size) {
    const Pos page = ::sysconf(_SC_PAGESIZE);
    return (size + page - 1) / page * page;
}

std::atomic<Pos> copyLimitForTesting{-1};

std::atomic<int> copyTimeForTesting{-1};

// How long a copy may take: two thirds of the time Linux gives a lease's holder to let go.
std::chrono::milliseconds CopyTime() {
    if (const int ms = copyTimeForTesting.load(); ms >= 0) return std::chrono::milliseconds(ms);
    long long seconds = 45;  // the kernel's default
    if (std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(f, "%lld", &seconds) != 1) seconds = 45;
        std::fclose(f);
    }
    return std::chrono::milliseconds(std::max<long long>(seconds, 1) * 2000 / 3);
}

// Whether a private copy of `size` bytes may be taken now: what the machine and the memory cgroup
// can still give, as for every allocation that grows with a file.
bool CopyFits(Pos size) {
    const Pos limit = copyLimitForTesting.load();
    if (limit >= 0) return size <= limit;
    return MemoryFits(size);
}

}  // namespace

// The thread that hears lease breaks, and the mappings it looks after, by descriptor.
class LeaseWatch {
public:
    // One per process. fork copies only the calling thread: a child forked after the watch began
    // would route its own leases' breaks to its parent's thread, where nobody knows its
    // descriptors, and a writer would wait out the kernel's lease-break time and then change the
    // child's bytes under it. So a child starts a watch of its own (without the parent's listener).
    static LeaseWatch& Get() {
        static std::mutex guard;
        static LeaseWatch* watch = nullptr;  // each lives to the end: its thread never stops
        static pid_t owner = 0;
        std::lock_guard lock(guard);
        if (!watch || owner != ::getpid()) {
            watch = new LeaseWatch;
            owner = ::getpid();
        }
        return *watch;
    }

    pid_t Thread() const { return tid_; }

    void Prepared(int fd) {
        std::lock_guard lock(mutex_);
        brokenEarly_.erase(fd);
    }

    // Registers a mapping; true when its lease broke before it was registered.
    bool Add(MappedFile* file) {
        std::lock_guard lock(mutex_);
        files_[file->fd_] = file;
        return brokenEarly_.erase(file->fd_) > 0;
    }

    void Remove(MappedFile* file) {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(file->fd_);
        if (it != files_.end() && it->second == file) files_.erase(it);
    }

    void Break(int fd) {
        const void* withdrawn = nullptr;
        {
            std::lock_guard lock(mutex_);
            const auto it = files_.find(fd);
            if (it == files_.end()) {
                brokenEarly_.insert(fd);
                return;
            }
            it->second->KeepAsItWas();
            if (it->second->Withdrawn()) withdrawn = it->second->Bytes();
        }
        if (withdrawn) {
            std::function<void(const void*)> listener;
            {
                std::lock_guard lock(listenerMutex_);
                listener = listener_;
            }
            if (listener) listener(withdrawn);
        }
    }

    void SetListener(std::function<void(const void*)> listener) {
        std::lock_guard lock(listenerMutex_);
        listener_ = std::move(listener);
    }

    std::mutex& Mutex() { return mutex_; }

private:
    LeaseWatch() {
        struct sigaction current {};
        if (::sigaction(LeaseSignal(), nullptr, &current) == 0 && current.sa_handler != NoAction) {
            // Never taken (the signal only ever goes to our thread, which waits for it), but an
            // ignored signal would be thrown away before it could be waited for.
            struct sigaction none {};
            none.sa_handler = NoAction;
            sigemptyset(&none.sa_mask);
            ::sigaction(LeaseSignal(), &none, nullptr);
        }
        std::mutex started;
        std::condition_variable ready;
        std::unique_lock lock(started);
        std::thread([this, &started, &ready] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, LeaseSignal());
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            {
                std::lock_guard told(started);
                tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            }
            ready.notify_one();
            for (;;) {
                siginfo_t info {};
                if (::sigwaitinfo(&set, &info) == LeaseSignal()) Break(info.si_fd);
            }
        }).detach();
        ready.wait(lock, [this] { return tid_ != 0; });
    }

    pid_t tid_ = 0;
    std::mutex mutex_;
    std::unordered_map<int, MappedFile*> files_;
    std::set<int> brokenEarly_;
    std::mutex listenerMutex_;
    std::function<void(const void*)> listener_;
};

bool MappedFile::PrepareLease(int fd) {
    LeaseWatch& watch = LeaseWatch::Get();
    watch.Prepared(fd);
    struct f_owner_ex owner {};
    owner.type = F_OWNER_TID;
    owner.pid = watch.Thread();
    return ::fcntl(fd, F_SETSIG, LeaseSignal()) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0;
}

std::shared_ptr<MappedFile> MappedFile::Map(int fd, Pos size) {
    const Pos mapped = PageRounded(size > 0 ? size : 1);
    void* base = ::mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    std::shared_ptr<MappedFile> file(new MappedFile(fd, static_cast<char*>(base), size, mapped));
    if (LeaseWatch::Get().Add(file.get())) {
        std::lock_guard lock(LeaseWatch::Get().Mutex());
        file->KeepAsItWas();
    }
    return file;
}

MappedFile::MappedFile(int fd, char* base, Pos size, Pos mapped) : fd_(fd), base_(base), size_(size), mapped_(mapped) {}

MappedFile::~MappedFile() {
    LeaseWatch::Get().Remove(this);
    ::munmap(base_, static_cast<std::size_t>(mapped_));
    ::close(fd_);
}

void MappedFile::KeepAsItWas() {
    if (state_ == 0) {
        const auto length = static_cast<std::size_t>(mapped_);
        bool copied = false;
        if (CopyFits(size_)) {
            void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (copy != MAP_FAILED) {
                AdviseHugePages(copy, length);
                // Linux takes the lease back by force once its break time is out, and the writer
                // may then cut the file short under the copy: a copy that cannot be done well
                // within that time (a huge file on a machine short of memory) is given up.
                const auto deadline = std::chrono::steady_clock::now() + CopyTime();
                constexpr Pos kChunk = Pos{64} << 20;
                bool whole = true;
                for (Pos at = 0; at < size_ && whole; at += kChunk) {
                    std::memcpy(static_cast<char*>(copy) + at, base_ + at, static_cast<std::size_t>(std::min(kChunk, size_ - at)));
                    whole = std::chrono::steady_clock::now() < deadline || at + kChunk >= size_;
                }
                // Put in place of the file's pages in one step: a reader on another thread sees
                // the same bytes before and after.
                copied = whole && ::mprotect(copy, length, PROT_READ) == 0 &&
                         ::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, base_) != MAP_FAILED;
                if (!copied) ::munmap(copy, length);
            }
        }
        if (!copied) {
            // Said before the pages go: a load still scanning them must find them withdrawn once it
            // meets their zeros, not take those for the file's first zero byte.
            state_.store(2);
            // Zero pages where the file was: whatever still reads them meets no fault once the
            // file is cut short, and its holders are told to let go.
            ::mmap(base_, length, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        } else {
            state_.store(1);
        }
    }
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);  // the writer goes on
}

void MappedFile::SetWithdrawnListener(std::function<void(const void*)> listener) { LeaseWatch::Get().SetListener(std::move(listener)); }

void MappedFile::SetCopyLimitForTesting(Pos bytes) { copyLimitForTesting.store(bytes); }

void MappedFile::SetCopyTimeForTesting(int milliseconds) { copyTimeForTesting.store(milliseconds); }

}  // namespace bytefold
