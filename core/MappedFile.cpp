#include "core/MappedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/BigAlloc.h"
#include "core/MemoryBudget.h"
#include "core/Tuning.h"

namespace bytefold {
namespace {

// A real-time signal carries the descriptor whose lease breaks (si_fd), and queues rather than merges.
int LeaseSignal() { return SIGRTMIN + 6; }
// The fault handler's word to the watching thread that it withdrew a mapping.
int FaultSignal() { return SIGRTMIN + 7; }

void NoAction(int) {}

// Zero pages in place of a mapping's: reads go on, meeting zero bytes and no fault. One system
// call, so that the fault handler may make it.
bool ZeroPagesAt(void* at, std::size_t length) {
    return ::mmap(at, length, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) != MAP_FAILED;
}

}  // namespace

// What the fault handler knows of a mapping. Kept in a fixed table that is never freed, and read
// and written through lock-free atomics only, so a handler that interrupts anything (the mapping
// being made or given up included) reads it safely.
struct MappedFile::Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // set last, cleared first: nonzero, the range is whole
    std::atomic<int> state{0};
    std::atomic<bool> told{false};
};

namespace {

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Mappings held at once; past this a file is copied instead. A mapping lives while anything shows
// its bytes: the view's file, and an earlier one whose bytes a copy on the clipboard still holds.
constexpr std::size_t kMappingSlots = 1024;
MappedFile::Slot mappingSlots[kMappingSlots];

// The watching thread the handler tells, in this process.
std::atomic<pid_t> watchThread{0};
std::atomic<pid_t> watchProcess{0};

struct sigaction busActionBefore {};

// A fault outside our mappings is none of ours: whoever handled SIGBUS before us (a sanitizer's
// report) handles it, or it ends the process as it would have without us.
void NotOurs(int signal, siginfo_t* info, void* context) {
    const struct sigaction& before = busActionBefore;
    if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
        before.sa_sigaction(signal, info, context);
        return;
    }
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    // Blocked while we run, it kills as we return (a fault would fault again, but a signal sent
    // by another program would not come back).
    ::raise(signal);
}

// The slot whose mapping holds the address; null when none does.
MappedFile::Slot* SlotHolding(std::uintptr_t at) {
    for (MappedFile::Slot& slot : mappingSlots) {
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (end != 0 && at >= slot.begin.load(std::memory_order_acquire) && at < end) return &slot;
    }
    return nullptr;
}

// A page of a mapping of ours went (the file was cut short behind a lease the kernel took back,
// or the disk could not read it): the mapping is withdrawn, zero pages put over all of it (its
// other pages may have gone too, and the view lets go of them all anyway), the watching thread
// told, and the read that faulted goes on over zeros.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // si_addr is the faulting address only for a fault; a sent signal's carries its sender there.
    MappedFile::Slot* slot = info->si_code > 0 ? SlotHolding(reinterpret_cast<std::uintptr_t>(info->si_addr)) : nullptr;
    int state = 0;
    if (!slot) {
        NotOurs(signal, info, context);
    } else if (slot->state.compare_exchange_strong(state, 2) || state == 2) {
        const std::uintptr_t begin = slot->begin.load(std::memory_order_acquire);
        if (!ZeroPagesAt(reinterpret_cast<void*>(begin), slot->end.load(std::memory_order_acquire) - begin)) {
            NotOurs(signal, info, context);
        } else if (const pid_t process = watchProcess.load(); process == ::getpid()) {
            ::syscall(SYS_tgkill, process, watchThread.load(), FaultSignal());
        }
    }
    // else copied: the copy was put in place since the fault, and the read finds it.
    errno = savedErrno;
}

void GuardAgainstFaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction guard {};
        guard.sa_sigaction = OnBusError;
        guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&guard.sa_mask);
        ::sigaction(SIGBUS, &guard, &busActionBefore);
    });
}

// A free slot, claimed; null when all are held.
MappedFile::Slot* ClaimSlot() {
    for (MappedFile::Slot& slot : mappingSlots) {
        bool used = false;
        if (slot.used.compare_exchange_strong(used, true)) return &slot;
    }
    return nullptr;
}

Pos PageRounded(Pos size) {
    const Pos page = ::sysconf(_SC_PAGESIZE);
    return (size + page - 1) / page * page;
}

// How long a copy may take: two thirds of the time Linux gives a lease's holder to let go.
std::chrono::milliseconds CopyTime() {
    if (const int ms = ProgramTuning().copyTimeMilliseconds.load(); ms >= 0) return std::chrono::milliseconds(ms);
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
    const Pos limit = ProgramTuning().copyLimit.load();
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
            if (it->second->Withdrawn() && it->second->TellOnce()) withdrawn = it->second->Bytes();
        }
        if (withdrawn) Tell(withdrawn);
    }

    // The fault handler withdrew a mapping (or several): each is told once, and its lease, if
    // the kernel has not taken it back, given up, as a withdrawal by a writer does.
    void Faulted() {
        std::vector<const void*> withdrawn;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [fd, file] : files_) {
                if (!file->Withdrawn() || !file->TellOnce()) continue;
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                withdrawn.push_back(file->Bytes());
            }
        }
        for (const void* bytes : withdrawn) Tell(bytes);
    }

    void SetListener(std::function<void(const void*)> listener) {
        std::lock_guard lock(listenerMutex_);
        listener_ = std::move(listener);
    }

    std::mutex& Mutex() { return mutex_; }

private:
    LeaseWatch() {
        for (const int signal : {LeaseSignal(), FaultSignal()}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != NoAction) {
                // Never taken (the signals only ever go to our thread, which waits for them), but
                // an ignored signal would be thrown away before it could be waited for.
                struct sigaction none {};
                none.sa_handler = NoAction;
                sigemptyset(&none.sa_mask);
                ::sigaction(signal, &none, nullptr);
            }
        }
        std::mutex started;
        std::condition_variable ready;
        std::unique_lock lock(started);
        std::thread([this, &started, &ready] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, LeaseSignal());
            sigaddset(&set, FaultSignal());
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            {
                std::lock_guard told(started);
                tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
                watchThread.store(tid_);
                watchProcess.store(::getpid());
            }
            ready.notify_one();
            for (;;) {
                siginfo_t info {};
                const int signal = ::sigwaitinfo(&set, &info);
                if (signal == LeaseSignal()) Break(info.si_fd);
                if (signal == FaultSignal()) Faulted();
            }
        }).detach();
        ready.wait(lock, [this] { return tid_ != 0; });
    }

    void Tell(const void* withdrawn) {
        std::function<void(const void*)> listener;
        {
            std::lock_guard lock(listenerMutex_);
            listener = listener_;
        }
        if (listener) listener(withdrawn);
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
    GuardAgainstFaults();
    struct stat loaded {};
    if (::fstat(fd, &loaded) != 0) return nullptr;
    Slot* slot = ClaimSlot();
    if (!slot) return nullptr;
    const Pos mapped = PageRounded(size > 0 ? size : 1);
    void* base = ::mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        slot->used.store(false);
        return nullptr;
    }
    slot->state.store(0);
    slot->told.store(false);
    slot->begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    slot->end.store(reinterpret_cast<std::uintptr_t>(base) + static_cast<std::uintptr_t>(mapped), std::memory_order_release);
    std::shared_ptr<MappedFile> file(new MappedFile(fd, static_cast<char*>(base), size, mapped, slot));
    file->modifiedSeconds_ = loaded.st_mtim.tv_sec;
    file->modifiedNanoseconds_ = loaded.st_mtim.tv_nsec;
    if (LeaseWatch::Get().Add(file.get())) {
        std::lock_guard lock(LeaseWatch::Get().Mutex());
        file->KeepAsItWas();
    }
    return file;
}

MappedFile::MappedFile(int fd, char* base, Pos size, Pos mapped, Slot* slot) : fd_(fd), base_(base), size_(size), mapped_(mapped), slot_(slot) {}

MappedFile::~MappedFile() {
    LeaseWatch::Get().Remove(this);
    // Forgotten by the fault handler before the range can be another mapping's.
    slot_->end.store(0, std::memory_order_release);
    slot_->begin.store(0, std::memory_order_release);
    ::munmap(base_, static_cast<std::size_t>(mapped_));
    slot_->used.store(false);
    ::close(fd_);
}

bool MappedFile::Copied() const { return slot_->state.load() == 1; }

bool MappedFile::Withdrawn() const { return slot_->state.load() == 2; }

bool MappedFile::TellOnce() { return !slot_->told.exchange(true); }

void MappedFile::ZeroPages() { ZeroPagesAt(base_, static_cast<std::size_t>(mapped_)); }

void MappedFile::KeepAsItWas() {
    if (slot_->state.load() == 0) {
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
                constexpr Pos kCopyBlock = Pos{64} << 20;
                bool whole = true;
                // A page gone under the copy faults; the fault handler withdraws the mapping and
                // the copy goes on over zeros, to be given up below.
                for (Pos at = 0; at < size_ && whole; at += kCopyBlock) {
                    std::memcpy(static_cast<char*>(copy) + at, base_ + at, static_cast<std::size_t>(std::min(kCopyBlock, size_ - at)));
                    whole = std::chrono::steady_clock::now() < deadline || at + kCopyBlock >= size_;
                }
                // Put in place of the file's pages in one step: a reader on another thread sees
                // the same bytes before and after. Not a copy of a file the writer has already
                // changed: the kernel took the lease back while we could not answer (stopped),
                // and the pages may hold its bytes.
                copied = whole && StillAsLoaded() && slot_->state.load() == 0 && ::mprotect(copy, length, PROT_READ) == 0 &&
                         ::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, base_) != MAP_FAILED;
                if (!copied) ::munmap(copy, length);
            }
        }
        int state = 0;
        // The fault handler may have withdrawn the mapping between the look above and now.
        if (!copied || !slot_->state.compare_exchange_strong(state, 1)) {
            // Said before the pages go: a load still scanning them must find them withdrawn once it
            // meets their zeros, not take those for the file's first zero byte.
            slot_->state.store(2);
            // Zero pages where the file was: whatever still reads them meets no fault once the
            // file is cut short, and its holders are told to let go.
            ZeroPages();
        }
    }
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);  // the writer goes on
}

bool MappedFile::StillAsLoaded() const {
    struct stat now {};
    return ::fstat(fd_, &now) == 0 && now.st_size == size_ && now.st_mtim.tv_sec == modifiedSeconds_ && now.st_mtim.tv_nsec == modifiedNanoseconds_;
}

void MappedFile::SetWithdrawnListener(std::function<void(const void*)> listener) { LeaseWatch::Get().SetListener(std::move(listener)); }


}  // namespace bytefold
