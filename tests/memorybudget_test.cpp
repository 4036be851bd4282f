// MemoryBudget against trees of its own standing in for /proc and /sys: the machine alone, cgroup
// v1 and v2, limits nested up the hierarchy, "max", groups seen through a container's mount, and
// files that are missing or cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/MemoryBudget.h"

namespace bytefold {
namespace {

using testutil::TempDir;

// Pos{1} makes the shift, and the products built on it, work in Pos rather than int: 8 * kGiB is
// 2^33, more than a 32-bit int can hold.
constexpr Pos kMiB = Pos{1} << 20;
constexpr Pos kGiB = Pos{1} << 30;

// A file of the tree: its path under the root and its text; kDirectory stands a directory in its
// place, which opens but cannot be read.
struct File {
    // Relative, with no leading slash, because it is joined to the temporary root. Parent
    // directories need no entry of their own: the loop below makes them.
    std::string path;
    // Written as it stands, so a row supplies its own line ends.
    std::string text;
};
// Recognised by comparing the whole text, so no row can use these words as real file contents.
const std::string kDirectory = "<a directory>";

// Takes MiB and writes kB as the kernel does: 16384 MiB becomes 16777216 kB. MemFree stays at 1000
// kB whatever the arguments, so a budget worked out from it instead of MemAvailable would miss the
// expected figures.
std::string MemInfo(Pos totalMiB, Pos availableMiB) {
    return "MemTotal:       " + std::to_string(totalMiB * 1024) + " kB\nMemFree:         1000 kB\nMemAvailable:   " +
           std::to_string(availableMiB * 1024) + " kB\nBuffers:            0 kB\n";
}

// The mount lines of a usual machine: v2 alone, or v1's memory hierarchy beside an unused v2.
const std::string kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Only the first line carries the memory controller; the cpu and cgroup2 lines are there to be
// passed over. That first line also has an optional field (shared:9) which the others lack, so the
// file system type has no fixed column and must be found after the lone hyphen.
const std::string kV1Mount =
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// Neither line is a cgroup mount. They come first in each row's mountinfo, so a reader has to get
// past them, and a row with these alone has no cgroup hierarchy to look in.
const std::string kOtherMounts = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n26 22 0:5 / /proc rw - proc proc rw\n";

// Ends in a line break, as the kernel's own one-number files do, so parsing has to accept one
// after the digits.
std::string Bytes(Pos n) { return std::to_string(n) + "\n"; }

// A row describes its whole tree. A file it does not list is missing from that tree, which is how
// the rows without a memory.stat or a /proc/self/cgroup are made.
struct Case {
    const char* what;
    std::vector<File> files;
    // In bytes and compared exactly, so a change to a margin or its rounding shows up here. The
    // largest Pos stands for no bound at all.
    Pos expected;
};

// Each expected value spells out its sum. The machine gives its available memory less 256 MiB or
// an eighth of its total, whichever is smaller; a group here gives its limit, less its use without
// inactive file cache, less an eighth of the limit. The least one wins. With nested limits, /a/b
// leaves 512 - 100 - 64 = 348 MiB, /a leaves 1024 - 800 - 128 = 96 MiB and the machine 7936 MiB,
// so 96 MiB is expected.
TEST(MemoryBudget, IsTheLeastHeadroomOfTheMachineAndEachLimitedGroupAboveTheProcess) {
    // An eighth of 16 GiB would be 2 GiB, so the 256 MiB margin applies and 7936 MiB remain. Every
    // limit that counts in the rows leaves far less, so this figure appears only where no group
    // sets a bound.
    const Pos machine = 8 * kGiB - 256 * kMiB;  // MemInfo(16 GiB, 8 GiB) less its margin
    // This is 2^63 - 4096, which still fits a signed 64-bit integer and so parses as an ordinary
    // number, unlike v2's "max".
    const std::string v1Unlimited = "9223372036854771712\n";
    // Some rows hold decoys. In the v2 cache row active_file stands before inactive_file: 400 -
    // 300 leaves 100 MiB in use. In the first v1 row inactive_file is 0 and total_inactive_file
    // 100 MiB: use is 200 - 100, leaving 256 - 100 - 32 = 124 MiB, where the plain key would give
    // 24. In the group over its limit, 64 - 70 is negative and must come out as 0.
    const Case cases[] = {
        {"no cgroup: what the machine has available, less 256 MiB",
         {{"proc/meminfo", MemInfo(16384, 8192)}, {"proc/self/mountinfo", kOtherMounts}, {"proc/self/cgroup", "0::/\n"}},
         machine},
        {"a small machine: the margin is an eighth of its memory",
         {{"proc/meminfo", MemInfo(1024, 512)}, {"proc/self/mountinfo", kOtherMounts}},
         512 * kMiB - 128 * kMiB},
        {"v2: the group's limit less its use, less an eighth of the limit",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/app.slice/run-1.scope\n"},
          {"sys/fs/cgroup/app.slice/run-1.scope/memory.max", Bytes(512 * kMiB)},
          {"sys/fs/cgroup/app.slice/run-1.scope/memory.current", Bytes(100 * kMiB)},
          {"sys/fs/cgroup/app.slice/run-1.scope/memory.stat", "anon 104857600\ninactive_file 0\nactive_file 0\n"}},
         512 * kMiB - 100 * kMiB - 64 * kMiB},
        {"v2: the group's inactive file cache counts as free",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/g\n"},
          {"sys/fs/cgroup/g/memory.max", Bytes(512 * kMiB)},
          {"sys/fs/cgroup/g/memory.current", Bytes(400 * kMiB)},
          {"sys/fs/cgroup/g/memory.stat", "anon 104857600\nfile 314572800\nactive_file 10485760\ninactive_file " + std::to_string(300 * kMiB) + "\n"}},
         512 * kMiB - 100 * kMiB - 64 * kMiB},
        {"v2: \"max\" in the process's group, the nearest limit above it counts",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/b/memory.current", Bytes(300 * kMiB)},
          {"sys/fs/cgroup/a/memory.max", Bytes(kGiB)},
          {"sys/fs/cgroup/a/memory.current", Bytes(600 * kMiB)}},
         kGiB - 600 * kMiB - 128 * kMiB},
        {"v2: nested limits, the outer group the fuller: the least headroom of them",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/memory.max", Bytes(512 * kMiB)},
          {"sys/fs/cgroup/a/b/memory.current", Bytes(100 * kMiB)},
          {"sys/fs/cgroup/a/memory.max", Bytes(kGiB)},
          {"sys/fs/cgroup/a/memory.current", Bytes(800 * kMiB)}},
         kGiB - 800 * kMiB - 128 * kMiB},
        {"v2: a group using more than its limit leaves nothing",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/g\n"},
          {"sys/fs/cgroup/g/memory.max", Bytes(64 * kMiB)},
          {"sys/fs/cgroup/g/memory.current", Bytes(70 * kMiB)}},
         0},
        {"v2 in a container: the mount shows the container's own group at /sys/fs/cgroup",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + "30 25 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/docker/abc\n"},
          {"sys/fs/cgroup/memory.max", Bytes(256 * kMiB)},
          {"sys/fs/cgroup/memory.current", Bytes(50 * kMiB)}},
         256 * kMiB - 50 * kMiB - 32 * kMiB},
        {"v2 in a cgroup namespace: its root group's limit",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/\n"},
          {"sys/fs/cgroup/memory.max", Bytes(256 * kMiB)},
          {"sys/fs/cgroup/memory.current", Bytes(50 * kMiB)}},
         256 * kMiB - 50 * kMiB - 32 * kMiB},
        {"v1: the memory hierarchy's limit less its use, less its total inactive file cache",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV1Mount},
          {"proc/self/cgroup", "9:name=systemd:/\n5:cpu,cpuacct:/\n4:memory:/box\n0::/\n"},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", Bytes(256 * kMiB)},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", Bytes(200 * kMiB)},
          {"sys/fs/cgroup/memory/box/memory.stat", "cache 0\ninactive_file 0\ntotal_inactive_file " + std::to_string(100 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(4 * kGiB)}},
         256 * kMiB - 100 * kMiB - 32 * kMiB},
        {"v1: unlimited (a number near 2^63) all the way up sets no bound",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV1Mount},
          {"proc/self/cgroup", "4:memory:/box\n0::/\n"},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", Bytes(200 * kMiB)},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(4 * kGiB)}},
         machine},
        {"v1: a limit above the process's group",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV1Mount},
          {"proc/self/cgroup", "4:memory:/outer/inner\n"},
          {"sys/fs/cgroup/memory/outer/inner/memory.limit_in_bytes", v1Unlimited},
          {"sys/fs/cgroup/memory/outer/inner/memory.usage_in_bytes", Bytes(20 * kMiB)},
          {"sys/fs/cgroup/memory/outer/memory.limit_in_bytes", Bytes(128 * kMiB)},
          {"sys/fs/cgroup/memory/outer/memory.usage_in_bytes", Bytes(20 * kMiB)}},
         128 * kMiB - 20 * kMiB - 16 * kMiB},
        {"a group that is no path (no leading /): the mount point's own limit",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::g h\n"},
          {"sys/fs/cgroup/memory.max", Bytes(256 * kMiB)},
          {"sys/fs/cgroup/memory.current", Bytes(50 * kMiB)}},
         256 * kMiB - 50 * kMiB - 32 * kMiB},
        {"a mount point with a space, written as \\040",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + "30 25 0:26 / /sys/fs/my\\040groups rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/g\n"},
          {"sys/fs/my groups/g/memory.max", Bytes(256 * kMiB)},
          {"sys/fs/my groups/g/memory.current", Bytes(50 * kMiB)}},
         256 * kMiB - 50 * kMiB - 32 * kMiB},
        {"the group's limit unreadable (a directory), its parent's counts",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/memory.max", kDirectory},
          {"sys/fs/cgroup/a/b/memory.current", Bytes(10 * kMiB)},
          {"sys/fs/cgroup/a/memory.max", Bytes(kGiB)},
          {"sys/fs/cgroup/a/memory.current", Bytes(100 * kMiB)}},
         kGiB - 100 * kMiB - 128 * kMiB},
        {"a limit whose use cannot be read, and a limit of nonsense, set no bound",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/memory.max", Bytes(64 * kMiB)},
          {"sys/fs/cgroup/a/memory.max", "-5\n"},
          {"sys/fs/cgroup/a/memory.current", Bytes(10 * kMiB)}},
         machine},
        {"no /proc/self/cgroup: the machine alone",
         {{"proc/meminfo", MemInfo(16384, 8192)},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"sys/fs/cgroup/g/memory.max", Bytes(64 * kMiB)},
          {"sys/fs/cgroup/g/memory.current", Bytes(10 * kMiB)}},
         machine},
        {"meminfo unreadable: the group alone",
         {{"proc/meminfo", kDirectory},
          {"proc/self/mountinfo", kOtherMounts + kV2Mount},
          {"proc/self/cgroup", "0::/g\n"},
          {"sys/fs/cgroup/g/memory.max", Bytes(256 * kMiB)},
          {"sys/fs/cgroup/g/memory.current", Bytes(50 * kMiB)}},
         256 * kMiB - 50 * kMiB - 32 * kMiB},
        {"nothing readable at all: no bound", {}, std::numeric_limits<Pos>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each row: a memory.max left at the mount point by the container row
        // would otherwise bound later rows that expect the machine's figure.
        TempDir root;
        for (const File& f : c.files) {
            const std::filesystem::path path = root / f.path;
            // Needed by both branches, since create_directory makes only the last level. Files of
            // one row share parents, and a directory that already exists is no error here.
            std::filesystem::create_directories(path.parent_path());
            if (f.text == kDirectory) {
                // Reading a directory fails after a successful open, a different path from a
                // missing file. Unlike permission bits, it also stops a test run as root.
                std::filesystem::create_directory(path);
            } else {
                root.Write(f.path, f.text);
            }
        }
        // The root takes the place of "/", so a mount point such as /sys/fs/cgroup named in
        // mountinfo has to be looked up beneath it, not on the real machine. The row without files
        // passes an empty directory.
        EXPECT_EQ(MemoryBudget(root.Path()), c.expected);
    }
}

}  // namespace
}  // namespace bytefold
