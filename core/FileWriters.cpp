#include "core/FileWriters.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bytefold {
namespace {

class Dir {
public:
    explicit Dir(const char* path) : dir_(::opendir(path)) {}
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// The number a name under /proc (a process) or under fd/ (a descriptor) stands for; none for
// the other names there.
std::optional<long long> Number(const char* name) {
    long long value = 0;
    int digits = 0;
    for (const char* c = name; *c; ++c, ++digits) {
        if (*c < '0' || *c > '9' || digits == 10) return std::nullopt;  // pids and descriptors stay below 2^31
        value = value * 10 + (*c - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// The value after "key:" at the start of a line of an fdinfo text, in the given base.
std::optional<std::uint64_t> Field(const char* text, const char* key, int base) {
    const std::size_t keyLength = std::strlen(key);
    for (const char* line = text; line && *line;) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(line + keyLength + 1, &end, base);
            if (end == line + keyLength + 1) return std::nullopt;
            return value;
        }
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
    return std::nullopt;
}

// Whether descriptor `fd` of process `pid` is open for writing on the file. fdinfo gives the
// access mode and, on kernels since 5.14, the inode number, so only a writer with the same inode
// number is looked at further; stat through the fd link then compares the device too.
bool WritesTo(long long pid, long long fd, const struct stat& file) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%lld/fdinfo/%lld", pid, fd);
    const int info = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (info < 0) return false;
    // pos, flags, mnt_id and ino come first; what follows (epoll targets, locks) is not needed.
    char text[512];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0) return false;
    text[n] = '\0';

    const auto flags = Field(text, "flags", 8);
    if (!flags) return false;
    const auto access = *flags & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR) return false;
    const auto inode = Field(text, "ino", 10);
    if (inode && *inode != static_cast<std::uint64_t>(file.st_ino)) return false;

    std::snprintf(path, sizeof path, "/proc/%lld/fd/%lld", pid, fd);
    struct stat target {};
    return ::stat(path, &target) == 0 && target.st_dev == file.st_dev && target.st_ino == file.st_ino;
}

// Whether process `pid` maps the file shared and writable: a process that wrote through such a
// mapping can still write after closing its descriptor, which leaves no descriptor to find. Each
// line of maps is "start-end perms offset major:minor inode path", the numbers of the device in hex.
bool MapsForWriting(long long pid, const struct stat& file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/maps", pid);
    std::FILE* maps = std::fopen(path, "re");
    if (!maps) return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, maps)) {
        char perms[8] = {};
        unsigned int major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*x-%*x %7s %*x %x:%x %llu", perms, &major, &minor, &inode) != 4) continue;
        found = perms[1] == 'w' && perms[3] == 's' && inode == static_cast<unsigned long long>(file.st_ino) && major == ::major(file.st_dev) &&
                minor == ::minor(file.st_dev);
        // A line longer than the buffer (a long path) goes on in the next read: skip its rest.
        while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, maps)) {
        }
    }
    std::fclose(maps);
    return found;
}

}  // namespace

bool VisibleWriterExists(const struct stat& file) {
    Dir processes("/proc");
    if (!processes.get()) return false;
    while (const dirent* entry = ::readdir(processes.get())) {
        const auto pid = Number(entry->d_name);
        if (!pid) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%lld/fd", *pid);
        Dir descriptors(path);  // refused for processes we may not inspect; gone if it ended
        if (!descriptors.get()) continue;
        while (const dirent* fd = ::readdir(descriptors.get())) {
            const auto number = Number(fd->d_name);
            if (number && WritesTo(*pid, *number, file)) return true;
        }
        if (MapsForWriting(*pid, file)) return true;
    }
    return false;
}

}  // namespace bytefold
