#include "core/MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace bytefold {
namespace {

constexpr Pos kNoBound = std::numeric_limits<Pos>::max();
// What the rest of the program may still need (its layout, Qt's buffers, a block being converted)
// once a big allocation is made: at most this much of any memory it is out of...
constexpr Pos kLargestMargin = Pos{256} << 20;
// ...and at most this part of it, so that a small group's limit is not all margin.
constexpr Pos kMarginPart = 8;

// The whole of a small file; nothing when it cannot be read (missing, a directory, refused).
std::optional<std::string> ReadAll(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return text;
}

// A count of bytes written in decimal (leading and trailing white space allowed); nothing for
// anything else, "max" included. Clamped to kNoBound: v1 writes "unlimited" as a number near 2^63.
std::optional<Pos> Number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::string digits(text);
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > static_cast<unsigned long long>(kNoBound)) return kNoBound;
    return static_cast<Pos>(value);
}

std::optional<Pos> NumberIn(const std::string& path) {
    const std::optional<std::string> text = ReadAll(path);
    return text ? Number(*text) : std::nullopt;
}

// The value of `key` in a file of "key value" lines (memory.stat) or "Key: value kB" lines
// (meminfo), times `unit`.
std::optional<Pos> Field(const std::string& text, std::string_view key, Pos unit = 1) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with(key) || line.size() == key.size() || (line[key.size()] != ' ' && line[key.size()] != '\t')) continue;
        std::string_view value = line.substr(key.size());
        if (value.ends_with(" kB")) value.remove_suffix(3);
        const std::optional<Pos> n = Number(value);
        if (!n) return std::nullopt;
        return *n > kNoBound / unit ? kNoBound : *n * unit;
    }
    return std::nullopt;
}

// What is left of `limit` with `used` taken, less the margin.
Pos Headroom(Pos limit, Pos used) {
    const Pos margin = std::min(kLargestMargin, limit / kMarginPart);
    return limit - std::min(limit, std::max<Pos>(used, 0)) - margin;
}

// The machine: MemAvailable (what the kernel can give without swapping), out of MemTotal.
Pos MachineBound(const std::string& root) {
    const std::optional<std::string> meminfo = ReadAll(root + "/proc/meminfo");
    if (!meminfo) return kNoBound;
    const std::optional<Pos> available = Field(*meminfo, "MemAvailable:", 1024);
    const std::optional<Pos> total = Field(*meminfo, "MemTotal:", 1024);
    if (!available) return kNoBound;
    const Pos all = total ? std::max(*total, *available) : *available;
    return Headroom(all, all - *available);
}

// A mount of the cgroup hierarchy that holds the memory controller.
struct Hierarchy {
    bool v2;
    std::string mountRoot;   // the cgroup the mount shows at its mount point
    std::string mountPoint;  // where it is mounted
};

// mountinfo writes a space, a tab, a newline and a backslash in a path as \ and three octal digits.
std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view line, char separator) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t end = line.find(separator, at);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The mounts of cgroup2, and of cgroup v1 with the memory controller, from mountinfo's lines:
// "id parent dev root mount-point options [optional fields] - type source super-options".
std::vector<Hierarchy> MemoryHierarchies(const std::string& root) {
    std::vector<Hierarchy> found;
    const std::optional<std::string> mountinfo = ReadAll(root + "/proc/self/mountinfo");
    if (!mountinfo) return found;
    for (const std::string_view line : Words(*mountinfo, '\n')) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        const std::vector<std::string_view> before = Words(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = Words(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        const bool v2 = after[0] == "cgroup2";
        if (!v2) {
            if (after[0] != "cgroup") continue;
            const std::vector<std::string_view> options = Words(after[2], ',');
            if (std::find(options.begin(), options.end(), "memory") == options.end()) continue;
        }
        found.push_back(Hierarchy{v2, Unescaped(before[3]), Unescaped(before[4])});
    }
    return found;
}

// The process's cgroup in a hierarchy, from /proc/self/cgroup's "id:controllers:path" lines: v2's
// is the one with no controllers ("0::/path"), v1's memory the one that names memory.
std::optional<std::string> OwnGroup(const std::string& cgroups, bool v2) {
    for (const std::string_view line : Words(cgroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::vector<std::string_view> names = Words(controllers, ',');
        if (v2 ? controllers.empty() : std::find(names.begin(), names.end(), "memory") != names.end()) {
            return std::string(line.substr(second + 1));
        }
    }
    return std::nullopt;
}

// The least headroom of the group and of each group above it, up to the mount point, that has a limit.
Pos GroupBound(const std::string& root, const Hierarchy& hierarchy, const std::string& group) {
    // The group relative to what the mount shows; a group outside it (another namespace's) is
    // looked at from the mount point alone.
    std::string relative;
    if (hierarchy.mountRoot == "/") {
        relative = group;
    } else if (group == hierarchy.mountRoot || group.starts_with(hierarchy.mountRoot + "/")) {
        relative = group.substr(hierarchy.mountRoot.size());
    }
    if (!relative.starts_with('/') || relative.find("/..") != std::string::npos) relative.clear();
    while (relative.ends_with('/')) relative.pop_back();
    const char* limitFile = hierarchy.v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = hierarchy.v2 ? "/memory.current" : "/memory.usage_in_bytes";
    Pos bound = kNoBound;
    for (;;) {
        const std::string dir = root + hierarchy.mountPoint + relative;
        const std::optional<Pos> limit = NumberIn(dir + limitFile);
        const std::optional<Pos> usage = NumberIn(dir + usageFile);
        if (limit && usage && *limit < kNoBound) {
            Pos used = *usage;
            if (const std::optional<std::string> stat = ReadAll(dir + "/memory.stat")) {
                std::optional<Pos> dropped = hierarchy.v2 ? Field(*stat, "inactive_file") : Field(*stat, "total_inactive_file");
                if (!dropped && !hierarchy.v2) dropped = Field(*stat, "inactive_file");
                if (dropped) used -= std::min(used, *dropped);
            }
            bound = std::min(bound, Headroom(*limit, used));
        }
        if (relative.empty()) break;
        relative.erase(relative.rfind('/'));  // found: it starts with one
    }
    return bound;
}

}  // namespace

Pos MemoryBudget(const std::string& root) {
    Pos budget = MachineBound(root);
    const std::vector<Hierarchy> hierarchies = MemoryHierarchies(root);
    if (!hierarchies.empty()) {
        const std::optional<std::string> cgroups = ReadAll(root + "/proc/self/cgroup");
        for (const Hierarchy& hierarchy : hierarchies) {
            const std::optional<std::string> group = cgroups ? OwnGroup(*cgroups, hierarchy.v2) : std::nullopt;
            if (group) budget = std::min(budget, GroupBound(root, hierarchy, *group));
        }
    }
    return std::max<Pos>(budget, 0);
}

bool MemoryFits(Pos bytes) noexcept {
    try {
        return bytes <= MemoryBudget();
    } catch (...) {
        return false;
    }
}

}  // namespace bytefold
