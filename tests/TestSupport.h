// Helpers every test program shares, the window's too: temporary folders and files, another
// process holding a file open or run to its end, the room the machine has and what this process
// holds (descriptors, mappings, memory), catching the error a call raises, the colour runs of a
// document in the form reflowrun prints them, and names of parameterised cases. Qt-free.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/TestTuning.h"
#include "Outcome.h"
#include "core/Exceptions.h"
#include "core/Graphics.h"
#include "core/MappedFile.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"

namespace bytefold::testutil {

// Every 8 MiB a load reads waits this long, so that it lasts long enough to be heard as it goes.
class SlowLoads {
public:
    explicit SlowLoads(int microseconds) { bytefold::testutil::TestTuning().loadDelayMicroseconds.store(microseconds); }
    ~SlowLoads() { bytefold::testutil::TestTuning().loadDelayMicroseconds.store(0); }
    SlowLoads(const SlowLoads&) = delete;
    SlowLoads& operator=(const SlowLoads&) = delete;
};

// splitmix64: small, fast, and the same on every platform, so a seed names a failing case.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t Between(std::int64_t lo, std::int64_t hi) { return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    bool Percent(int p) { return static_cast<int>(Next() % 100) < p; }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(Next() % v.size())]; }

private:
    std::uint64_t state_;
};

// The last break (CR or LF) in [from, to) of a text, read straight off it; -1 for none.
inline Pos LastBreakInText(const std::string& text, Pos from, Pos to) {
    from = std::max<Pos>(from, 0);
    to = std::min<Pos>(to, static_cast<Pos>(text.size()));
    for (Pos q = to - 1; q >= from; --q) {
        if (text[static_cast<std::size_t>(q)] == '\r' || text[static_cast<std::size_t>(q)] == '\n') return q;
    }
    return -1;
}


// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bytefold-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        for (const int fd : sockets_) ::close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file of exactly these bytes and returns its full path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = *this / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
        return path;
    }

    // A file of `size` bytes that takes no room on the disk past `head`, its first bytes: the rest
    // is a hole, which reads as zero bytes. Returns its full path.
    std::string Sparse(const std::string& name, std::int64_t size, const std::string& head = {}) const {
        const std::string path = *this / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool made = fd >= 0 && ::ftruncate(fd, size) == 0 &&
                          ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
        if (fd >= 0) ::close(fd);
        if (!made) throw std::runtime_error("cannot make a sparse file " + path + ": " + std::strerror(errno));
        return path;
    }

    // A Unix socket with a listener on it until the folder goes; returns its full path.
    std::string ListeningSocket(const std::string& name) {
        const std::string path = *this / name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0) sockets_.push_back(fd);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
        }
        return path;
    }

private:
    std::string path_;
    std::vector<int> sockets_;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The error that f raises, as an outcome holds it.
template <class F>
Raised RaisedBy(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

// The document's colour runs.
inline std::vector<ColourRun> ColourRuns(const RichDocument& doc) {
    return ColourRunsOf(doc.Length(), [&doc](Pos p) { return doc.ColourAt(p); }, doc.DefaultColour());
}

// What a run left in the document, with the error it raised.
inline Outcome OutcomeOf(const RichDocument& doc, Raised raised) { return {std::move(raised), doc.Text(), ColourRuns(doc)}; }

// The name a parameterised case takes in test names, from its description: letters and digits
// as they are, anything else an underscore, since test names allow nothing more. A description
// never changes from build to build, so neither do the names.
inline std::string CaseName(std::string_view what) {
    std::string name(what);
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) c = '_';
    }
    return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for case tables whose rows have a `what`.
struct NamedByWhat {
    template <class Info>
    std::string operator()(const Info& info) const { return CaseName(info.param.what); }
};

// Its arguments streamed into one string: for failure traces (and clear of a GCC 12 false
// warning about "literal" + std::string).
template <class... Parts>
std::string Str(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// The number of file descriptors this process has open: a load must not leave one behind.
inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count - 1;  // the one opendir itself holds
}

// Whether this process gets read leases on its own files in `dir`, and they hold every writer (a
// local filesystem): where they do, a loaded file is mapped where it lies (and holds its
// descriptor while its bytes are held); elsewhere it is copied.
inline bool LeasesWorkIn(const TempDir& dir) {
    const std::string path = dir.Write(".lease-probe", "x");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && bytefold::MappedFile::LeaseHoldsEveryWriter(fd) && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return leased;
}

// Memory the system can still give this process: what the kernel counts as available, or less
// where a control group (a container's limit) caps it lower. -1 when neither can be read.
inline std::int64_t AvailableMemory() {
    std::int64_t available = -1;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (line.starts_with("MemAvailable:")) available = std::stoll(line.substr(13)) * 1024;
    }
    std::ifstream max("/sys/fs/cgroup/memory.max"), current("/sys/fs/cgroup/memory.current");
    std::string limit;
    std::int64_t used = 0;
    if (max >> limit && limit != "max" && current >> used) {
        const std::int64_t room = std::stoll(limit) - used;
        available = available < 0 ? room : std::min(available, room);
    }
    return available;
}

// Bytes an unprivileged writer may still put in the file system that holds `path`.
inline std::int64_t FreeDisk(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// A figure of /proc/self/status in KiB ("RssAnon", "VmHWM"); -1 when it is not there.
inline std::int64_t StatusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// How many of this process's mappings are of the file at `path` (as /proc/self/maps names it).
inline int MappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && (line.compare(at, std::string::npos, path) == 0 || line.compare(at, std::string::npos, path + " (deleted)") == 0)) {
            ++count;
        }
    }
    return count;
}

// Runs `argv` (the program found on PATH) as another process and returns its wait status once it
// has ended. Hold a Watchdog over the call where the program may be kept waiting: a writer held
// by a lease that nobody lets go waits out the kernel's lease-break time (45 s by default).
inline int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A child process holds the file open in the given mode until the test lets it go. inChild, when
// given, runs in the child before it opens the file (to take another user's identity, say); when
// it returns false the file counts as not opened.
class FileHolder {
public:
    FileHolder(const std::string& path, int flags, const std::function<bool()>& inChild = {}) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = !inChild || inChild() ? ::open(path.c_str(), flags) : -1;
            const char status = fd >= 0 ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(ready[1], &status, 1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = 'n';
        opened_ = ::read(ready[0], &status, 1) == 1 && status == 'y';
        ::close(ready[0]);
    }
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    bool Opened() const { return opened_; }
    void Release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

}  // namespace bytefold::testutil
