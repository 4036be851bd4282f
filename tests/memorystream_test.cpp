// Loading a named file into the memory stream, through real files: what loads, byte for byte, mapped
// where it lies or copied, and what is refused with which error, without blocking and without
// leaving a descriptor open once the bytes are let go; how a load reports its progress and stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TestTuning.h"
#include "HostileFiles.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "core/Exceptions.h"
#include "core/FileWriters.h"
#include "core/LoadProgress.h"
#include "core/MemoryStream.h"

namespace {

using namespace bytefold;
using testutil::Raised;
using testutil::RaisedBy;
using testutil::FileHolder;
using testutil::SlowLoads;
using testutil::Str;
using testutil::TempDir;

Raised Load(TMemoryStream& stream, const std::string& path) {
    testutil::Watchdog guard(30, "a file load");
    return RaisedBy([&] { stream.LoadFromFile(path); });
}

std::string Bytes(const TMemoryStream& stream) {
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// The two ways a file is loaded: its own pages under our lease, or a copy, as without a lease.
struct LoadPath {
    const char* what;
    bool map;
};
const std::vector<LoadPath> kLoadPaths = {{"mapped where it lies", true}, {"copied", false}};

// Loads take this path while it lives.
class LoadingBy {
public:
    explicit LoadingBy(const LoadPath& path) { testutil::TestTuning().mapFiles.store(path.map); }
    ~LoadingBy() { testutil::TestTuning().mapFiles.store(true); }
    LoadingBy(const LoadingBy&) = delete;
    LoadingBy& operator=(const LoadingBy&) = delete;
};

// `size` bytes with no zero among them, different from page to page.
std::string NoZeroBytes(std::size_t size) {
    std::string bytes(size, 'a');
    for (std::size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>('A' + i / 4093 % 26);
    return bytes;
}

// The same, written to `name` a mebibyte at a time, without holding it in memory.
std::string WriteNoZeroFile(const TempDir& dir, const std::string& name, std::int64_t size) {
    const std::string path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block = NoZeroBytes(std::size_t{1} << 20);
    for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size()))));
    }
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// Every hostile file the stream can be asked for: refused with its error, nothing loaded, no
// descriptor left open; where the refusal lasts only while another process writes, the same file
// loads once it is done.
TEST(MemoryStream, RefusesEveryHostileFileWithItsError) {
    for (const LoadPath& loadPath : kLoadPaths) {
        SCOPED_TRACE(loadPath.what);
        TempDir dir;  // the rows' files by their own names, once per path
        const LoadingBy loading(loadPath);
        for (const testutil::HostileFile& file : testutil::HostileFiles()) {
            if (!(file.layers & testutil::kStreamLayer)) continue;
            SCOPED_TRACE(file.what);
            testutil::HostileScene scene(dir);
            const std::string path = file.make(scene);
            if (file.afterPick) file.afterPick(path);
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            TMemoryStream stream;
            EXPECT_EQ(Load(stream, path), file.ErrorFor(path));
            EXPECT_EQ(stream.Size(), 0);
            EXPECT_EQ(stream.Memory(), nullptr);
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            scene.End();
            if (file.loadsOnceOver) {
                TMemoryStream again;
                EXPECT_EQ(Load(again, path), Raised{});
                EXPECT_EQ(Bytes(again), "ABC");
            }
        }
    }
}

// Each file byte for byte, either way. A mapped file's descriptor (and our lease with it) stays
// open exactly as long as its bytes are held, by the stream or by whoever shares them; a copy
// holds none.
TEST(MemoryStream, LoadsExactlyTheFilesBytes) {
    TempDir dir;
    const bool leases = testutil::LeasesWorkIn(dir);
    std::string all256;
    for (int b = 0; b < 256; ++b) all256 += static_cast<char>(b);
    std::string large(300000, 'a');
    for (std::size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>(i % 251);

    struct Row {
        const char* what;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"an empty file", ""},
        {"one byte", "A"},
        {"zero bytes, line breaks and high bytes", std::string("AB\0CD\r\n\n\r\xA4\x40\xFF", 12)},
        {"every byte value", all256},
        {"a file larger than one read is likely to return", large},
    };
    for (const LoadPath& loadPath : kLoadPaths) {
        SCOPED_TRACE(loadPath.what);
        const LoadingBy loading(loadPath);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            const std::string path = dir.Write("file", row.bytes);
            const bool mapped = loadPath.map && leases && !row.bytes.empty();  // an empty file has no page to map
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            std::shared_ptr<const void> shared;
            {
                TMemoryStream stream;
                EXPECT_EQ(Load(stream, path), Raised{});
                EXPECT_EQ(stream.Size(), static_cast<Pos>(row.bytes.size()));
                EXPECT_TRUE(Bytes(stream) == row.bytes);
                EXPECT_NO_THROW(stream.Check());
                EXPECT_EQ(stream.Mapped(), mapped);
                EXPECT_EQ(testutil::MappingsOf(path), mapped ? 1 : 0);
                EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore + (mapped ? 1 : 0));
                shared = stream.Share();
            }
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore + (mapped ? 1 : 0)) << "the shared bytes outlive the stream";
            if (!row.bytes.empty()) {
                EXPECT_EQ(std::memcmp(shared.get(), row.bytes.data(), row.bytes.size()), 0);
            }
            shared.reset();
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            EXPECT_EQ(testutil::MappingsOf(path), 0);
        }
    }
}

// The first zero byte is found wherever it lies, either way, by the readers of a big file's blocks
// and of a small one read in blocks of a few bytes: at the first and the last byte, on each side
// of a block's edge, and with a second zero in an earlier block than the one a reader may meet
// first. The bytes are the file's, byte for byte.
TEST(MemoryStream, FindsTheFirstZeroByteWhereverItLies) {
    TempDir dir;
    struct Blocks {
        const char* what;
        Pos block;
    };
    const Blocks blockSizes[] = {{"blocks of the program's size", TMemoryStream::kScanBlock}, {"blocks of 7 bytes", 7}};
    for (const Blocks& blocks : blockSizes) {
        SCOPED_TRACE(blocks.what);
        const Pos b = blocks.block;
        const Pos size = 3 * b + 5;
        struct Row {
            std::string what;
            std::vector<Pos> zeros;
        };
        const std::vector<Row> rows = {
            {"none", {}},
            {"the first byte", {0}},
            {"the last byte", {size - 1}},
            {"a block's last byte", {b - 1}},
            {"a block's first byte", {b}},
            {"a block's second byte", {b + 1}},
            {"the last block's first byte", {3 * b}},
            {"in the third block, and again in the first", {2 * b + 2, b / 2}},
            {"at every block's edge", {b - 1, b, 2 * b - 1, 2 * b, 3 * b - 1, 3 * b}},
        };
        std::string bytes = NoZeroBytes(static_cast<std::size_t>(size));
        for (const LoadPath& loadPath : kLoadPaths) {
            SCOPED_TRACE(loadPath.what);
            const LoadingBy loading(loadPath);
            for (const Row& row : rows) {
                SCOPED_TRACE(row.what);
                std::string file = bytes;
                for (const Pos zero : row.zeros) file[static_cast<std::size_t>(zero)] = '\0';
                const Pos first = row.zeros.empty() ? size : *std::min_element(row.zeros.begin(), row.zeros.end());
                const std::string path = dir.Write("zeros", file);
                TMemoryStream stream(b);
                ASSERT_EQ(Load(stream, path), Raised{});
                EXPECT_EQ(stream.BytesBeforeZero(), first);
                EXPECT_TRUE(Bytes(stream) == file);
                EXPECT_NO_THROW(stream.Check());
            }
        }
    }
}

// A second load lets the first file go: its bytes, and with a mapped file its descriptor.
TEST(MemoryStream, ASecondLoadReplacesTheFirst) {
    TempDir dir;
    const int mappedDescriptors = testutil::LeasesWorkIn(dir) ? 1 : 0;
    const int descriptorsBefore = testutil::OpenDescriptorCount();
    TMemoryStream stream;
    stream.LoadFromFile(dir.Write("long", "a longer first file"));
    stream.LoadFromFile(dir.Write("short", std::string("sh\0rt", 5)));
    EXPECT_EQ(Bytes(stream), std::string("sh\0rt", 5));
    EXPECT_EQ(stream.BytesBeforeZero(), 2);
    EXPECT_NO_THROW(stream.Check());
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore + mappedDescriptors);
    EXPECT_EQ(testutil::MappingsOf(dir / "long"), 0);
    stream.LoadFromFile(dir.Write("empty", ""));
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.BytesBeforeZero(), 0);
    EXPECT_FALSE(stream.Mapped());
    EXPECT_NO_THROW(stream.Check());
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
    stream.LoadFromFile(dir / "long");
    stream.Clear();
    EXPECT_NO_THROW(stream.Check());
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_FALSE(stream.Mapped());
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
}

// What is not a regular file is refused before it is opened: opening a device can act on it (a
// serial line's DTR, a watchdog), and a FIFO's writer is released by a reader's open. inotify
// hears every open of the node, by any name; a look-up alone it does not hear.
TEST(MemoryStream, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (dir / "link-to-fifo").c_str()), 0);
    const int heard = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(heard, 0);
    ASSERT_GE(::inotify_add_watch(heard, fifo.c_str(), IN_OPEN), 0);
    for (const std::string& name : {fifo, dir / "link-to-fifo"}) {
        SCOPED_TRACE(name);
        TMemoryStream stream;
        EXPECT_EQ(Load(stream, name), (Raised{"EFOpenError", "Cannot open file " + name}));
        char events[4096];
        EXPECT_LT(::read(heard, events, sizeof events), 0) << "the FIFO was opened";
    }
    ::close(heard);
}

// A reader elsewhere changes nothing: the file loads while it is held open for reading. (Held
// for writing it is refused: see the hostile files.)
TEST(MemoryStream, LoadsAFileAnotherProcessHoldsOpenOnlyForReading) {
    TempDir dir;
    const std::string path = dir.Write("shared.txt", "shared bytes");
    FileHolder holder(path, O_RDONLY);
    ASSERT_TRUE(holder.Opened());
    TMemoryStream stream;
    EXPECT_EQ(Load(stream, path), Raised{});
    EXPECT_EQ(Bytes(stream), "shared bytes");
}

// The scan that stands in for a lease on a file we do not own: it must find a writer by the file's
// device and inode, whatever name the writer used, and must not take a reader for a writer.
TEST(FileWriters, FindsAProcessHoldingTheFileOpenForWritingByItsInode) {
    TempDir dir;
    struct Row {
        const char* what;
        std::string heldName;  // what the other process opens ("" for no other process)
        int flags;
        std::string askedName;  // the file asked about, looked up after the other process opened its
        std::function<void()> afterOpening;
        bool found;
    };
    const std::string file = dir.Write("file.txt", "bytes");
    const std::string other = dir.Write("other.txt", "other bytes");
    ASSERT_EQ(::link(file.c_str(), (dir / "hard-link.txt").c_str()), 0);
    const std::vector<Row> rows = {
        {"no process holds it", "", 0, file, {}, false},
        {"held write only", file, O_WRONLY, file, {}, true},
        {"held read and write", file, O_RDWR, file, {}, true},
        {"held for appending", file, O_WRONLY | O_APPEND, file, {}, true},
        {"held read only", file, O_RDONLY, file, {}, false},
        {"held for writing through a hard link of it", dir / "hard-link.txt", O_WRONLY, file, {}, true},
        {"held for writing, then renamed", dir / "hard-link.txt", O_WRONLY, dir / "renamed.txt",
         [&] { EXPECT_EQ(::rename((dir / "hard-link.txt").c_str(), (dir / "renamed.txt").c_str()), 0); }, true},
        {"another file held for writing", other, O_WRONLY, file, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<FileHolder> holder;
        if (!row.heldName.empty()) {
            holder.emplace(row.heldName, row.flags);
            ASSERT_TRUE(holder->Opened());
        }
        if (row.afterOpening) row.afterOpening();
        struct stat info {};
        ASSERT_EQ(::stat(row.askedName.c_str(), &info), 0);
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        EXPECT_EQ(VisibleWriterExists(info), row.found);
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
    }
}

// A process that maps a file shared and writable can write to it after closing its descriptor:
// the scan finds it by its mapping; one that maps it shared for reading only, or privately (its
// writes are its own), is no writer.
TEST(FileWriters, FindsAProcessThatMapsTheFileSharedForWritingWithItsDescriptorClosed) {
    TempDir dir;
    const std::string file = dir.Write("mapped.txt", "bytes of a mapped file");
    struct Row {
        const char* what;
        int open, protection, sharing;
        bool found;
    };
    const std::vector<Row> rows = {
        {"shared and writable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED, true},
        {"shared, read only", O_RDONLY, PROT_READ, MAP_SHARED, false},
        {"private and writable", O_RDONLY, PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), row.open);
            void* mapped = fd >= 0 ? ::mmap(nullptr, 4096, row.protection, row.sharing, fd, 0) : MAP_FAILED;
            if (fd >= 0) ::close(fd);
            const char status = mapped == MAP_FAILED ? 'x' : 'y';
            if (::write(ready[1], &status, 1) != 1) ::_exit(1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char status = 0;
        ASSERT_EQ(::read(ready[0], &status, 1), 1);
        EXPECT_EQ(status, 'y') << "the child could not map the file";
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(VisibleWriterExists(info), row.found);
        ::close(release[1]);
        ::close(ready[0]);
        int exited = 0;
        ::waitpid(child, &exited, 0);
    }
}

// A file that yields fewer bytes than its size says: sysfs attributes claim a page and hold a few bytes.
TEST(MemoryStream, RefusesAFileThatYieldsFewerBytesThanItsSizeWithTheReadError) {
    std::string path;
    for (const char* candidate : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
        struct stat info {};
        if (::stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<off_t>(testutil::ReadWholeFile(candidate).size()) < info.st_size) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "no readable sysfs file here reports a size larger than its contents";
    const int descriptorsBefore = testutil::OpenDescriptorCount();
    TMemoryStream stream;
    EXPECT_EQ(Load(stream, path), (Raised{"EReadError", "Stream read error"})) << path;
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
}

// Sparse files past every 32-bit size load where they lie, whatever their size: the text before
// the hole is there, the hole reads as zero bytes to its last one, and nothing of it is copied.
TEST(MemoryStream, LoadsSparseFilesPast2GiBWhereTheyLie) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here, so these would be copied: gigabytes of memory each";
    struct Row {
        const char* what;
        std::int64_t size;
        std::string head;  // the bytes before the hole
    };
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    const std::vector<Row> rows = {
        {"2 GiB, all hole", 2 * kGiB, ""},
        {"2 GiB and 5 bytes, ten bytes of text first", 2 * kGiB + 5, "ten bytes!"},
        {"4 GiB and 5 bytes, 5 in 32 bits", 4 * kGiB + 5, "ten bytes!"},
        {"1 TiB, all hole", std::int64_t{1} << 40, ""},
        {"1 TiB, ten bytes of text first", std::int64_t{1} << 40, "ten bytes!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path;
        try {
            path = dir.Sparse("sparse", row.size, row.head);
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << "the temporary folder's file system cannot hold it: " << e.what();
        }
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        {
            TMemoryStream stream;
            ASSERT_EQ(Load(stream, path), Raised{});
            EXPECT_EQ(stream.Size(), row.size);
            EXPECT_EQ(stream.BytesBeforeZero(), static_cast<Pos>(row.head.size()));
            EXPECT_TRUE(stream.Mapped());
            EXPECT_NO_THROW(stream.Check());
            const auto* bytes = static_cast<const char*>(stream.Memory());
            EXPECT_EQ(std::string(bytes, row.head.size()), row.head);
            for (const std::int64_t at : {static_cast<std::int64_t>(row.head.size()), row.size / 2, row.size - 1}) {
                EXPECT_EQ(bytes[at], 0) << "at " << at;
            }
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore + 1);
        }
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        ::unlink(path.c_str());
    }
}

// A load's progress, heard through CurrentLoadProgress: every report it heard, and the one it
// answers "stop" at (0: never; kAtTheWhole: the report of the whole file).
class HeardProgress : public LoadProgress {
public:
    static constexpr std::size_t kAtTheWhole = SIZE_MAX;
    explicit HeardProgress(std::size_t stopAtReport = 0) : stopAt_(stopAtReport) {}
    bool Advance(Pos done, Pos total) override {
        reports.emplace_back(done, total);
        return reports.size() != stopAt_ && !(stopAt_ == kAtTheWhole && done == total);
    }
    std::vector<std::pair<Pos, Pos>> reports;

private:
    std::size_t stopAt_;
};

// A size past 2^56 is refused before anything is mapped, allocated or read, either way, with the
// memory error: the view's positions (three for each byte at width 1) must stay far inside 64
// bits. Only a tmpfs holds such a file (most disks' file systems stop at some TiB).
TEST(MemoryStream, RefusesASizePast2To56WithTheMemoryError) {
    std::string path = "/dev/shm/bytefold-test-huge-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) GTEST_SKIP() << "no /dev/shm to make the file in";
    const bool made = ::ftruncate(fd, (std::int64_t{1} << 56) + 1) == 0;
    ::close(fd);
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{path};
    if (!made) GTEST_SKIP() << "/dev/shm holds no file of 2^56 + 1 bytes: " << std::strerror(errno);
    for (const LoadPath& loadPath : kLoadPaths) {
        SCOPED_TRACE(loadPath.what);
        const LoadingBy loading(loadPath);
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        const std::int64_t peakBefore = testutil::StatusKiB("VmPeak");
        TMemoryStream stream;
        EXPECT_EQ(Load(stream, path), (Raised{"EStreamError", "Out of memory while expanding memory stream"}));
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_EQ(stream.Memory(), nullptr);
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        EXPECT_EQ(testutil::MappingsOf(path), 0);
        EXPECT_LT(testutil::StatusKiB("VmPeak") - peakBefore, std::int64_t{1} << 20) << "a gigabyte of address space was taken";
    }
}

// The bytes this machine could ever give one allocation: its memory and swap, in bytes.
std::int64_t MemoryAndSwap() {
    std::ifstream meminfo("/proc/meminfo");
    std::int64_t total = 0;
    for (std::string line; std::getline(meminfo, line);) {
        if (line.starts_with("MemTotal:") || line.starts_with("SwapTotal:")) total += std::stoll(line.substr(line.find(':') + 1)) * 1024;
    }
    return total;
}

// Without a lease the file is copied, in one allocation of its size, with no 2 GiB limit; when
// that allocation fails the load ends at once in the memory error, having read nothing.
TEST(MemoryStream, RefusesACopyItCannotAllocateWithTheMemoryError) {
    constexpr std::int64_t kSize = std::int64_t{1} << 40;
    // Only where the kernel refuses an allocation beyond the machine's memory: with
    // overcommit_memory 1 it would grant it, and the copy would fill it until the process is killed.
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 1;
    if (!(overcommit >> mode) || mode == 1 || MemoryAndSwap() >= kSize) {
        GTEST_SKIP() << "the kernel here could grant an allocation of 1 TiB (overcommit_memory " << mode << ")";
    }
    TempDir dir;
    std::string path;
    try {
        path = dir.Sparse("terabyte", kSize);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "the temporary folder's file system cannot hold it: " << e.what();
    }
    const LoadingBy loading(kLoadPaths[1]);
    const int descriptorsBefore = testutil::OpenDescriptorCount();
    const std::int64_t peakBefore = testutil::StatusKiB("VmPeak");
    HeardProgress heard;
    TMemoryStream stream;
    {
        const LoadProgressScope scope(&heard);
        EXPECT_EQ(Load(stream, path), (Raised{"EStreamError", "Out of memory while expanding memory stream"}));
    }
    EXPECT_TRUE(heard.reports.empty()) << "it read before it had the memory";
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
    EXPECT_LT(testutil::StatusKiB("VmPeak") - peakBefore, std::int64_t{1} << 20) << "a gigabyte of address space was taken";
}

// A load that takes a while reports its progress every few milliseconds as the bytes arrive,
// either way: the bytes done never fall, each report gives the file's size as the total, and the
// last one is the whole file. A file of one block reports once, whole.
TEST(MemoryStream, ReportsItsProgressAsItGoesUpToTheSize) {
    TempDir dir;
    struct Row {
        const char* what;
        std::int64_t size;
        bool severalReports;
    };
    const std::vector<Row> rows = {
        {"20 MiB", std::int64_t{20} << 20, true},
        {"8 MiB and 1 byte", (std::int64_t{8} << 20) + 1, true},
        {"3 bytes", 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = WriteNoZeroFile(dir, "progress", row.size);
        for (const LoadPath& loadPath : kLoadPaths) {
            SCOPED_TRACE(loadPath.what);
            const LoadingBy loading(loadPath);
            const SlowLoads slow(40000);
            HeardProgress heard;
            TMemoryStream stream;
            {
                const LoadProgressScope scope(&heard);
                ASSERT_EQ(Load(stream, path), Raised{});
            }
            EXPECT_EQ(stream.Size(), row.size);
            ASSERT_FALSE(heard.reports.empty());
            for (std::size_t i = 0; i < heard.reports.size(); ++i) {
                SCOPED_TRACE(Str("report ", i, ": ", heard.reports[i].first, " of ", heard.reports[i].second));
                EXPECT_EQ(heard.reports[i].second, row.size);
                EXPECT_GE(heard.reports[i].first, i == 0 ? 0 : heard.reports[i - 1].first);
            }
            EXPECT_EQ(heard.reports.back().first, row.size);
            EXPECT_EQ(heard.reports.size() > 1, row.severalReports) << "reports: " << heard.reports.size();
        }
    }
    // Nobody listening is the ordinary case: no report goes anywhere.
    EXPECT_EQ(CurrentLoadProgress(), nullptr);
}

// "Stop" from the progress ends the load there, either way, at its first report or its last: the
// silent EAbort, an empty stream, no descriptor and no mapping left, nothing reported after it.
TEST(MemoryStream, AStopFromItsProgressRaisesEAbortAndKeepsNothing) {
    TempDir dir;
    const std::int64_t size = std::int64_t{20} << 20;
    const std::string path = WriteNoZeroFile(dir, "stopped", size);
    for (const LoadPath& loadPath : kLoadPaths) {
        SCOPED_TRACE(loadPath.what);
        const LoadingBy loading(loadPath);
        const SlowLoads slow(40000);
        for (const std::size_t stopAt : {std::size_t{1}, HeardProgress::kAtTheWhole}) {
            SCOPED_TRACE(stopAt == 1 ? "stopped at the first report" : "stopped at the report of the whole file");
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            HeardProgress heard(stopAt);
            TMemoryStream stream;
            {
                const LoadProgressScope scope(&heard);
                EXPECT_EQ(Load(stream, path), (Raised{"EAbort", "Operation aborted"}));
            }
            ASSERT_FALSE(heard.reports.empty());
            if (stopAt == 1) {
                EXPECT_EQ(heard.reports.size(), 1u) << "the load went on after its stop";
            }
            EXPECT_EQ(heard.reports.back().first == size, stopAt != 1) << "the load went on after its stop";
            EXPECT_EQ(stream.Size(), 0);
            EXPECT_EQ(stream.Memory(), nullptr);
            EXPECT_FALSE(stream.Mapped());
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            EXPECT_EQ(testutil::MappingsOf(path), 0);
            // The same stream loads the file whole afterwards.
            EXPECT_EQ(Load(stream, path), Raised{});
            EXPECT_EQ(stream.Size(), size);
        }
    }
}

// The resident KiB of this process's mappings of `path` (their Rss in /proc/self/smaps).
std::int64_t MappedResidentKiB(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::int64_t kib = 0;
    bool inFile = false;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            inFile = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        } else if (inFile && line.starts_with("Rss:")) {
            kib += std::stoll(line.substr(4));
        }
    }
    return kib;
}

// A mapped file's bytes are the page cache's, not this process's own: loading 256 MiB where it
// lies raises the anonymous memory (RssAnon) by far less than the file, while its copy raises it
// by the whole file (which shows the figure sees a load's memory at all). And the scan reads
// through the descriptor: not one page of the mapping is resident in the process once it has
// searched every byte. A measure of memory, read while the stream holds the bytes.
TEST(MemoryStream, AMappedFileTakesNoAnonymousMemory) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: every file is copied";
    constexpr std::int64_t kSize = std::int64_t{256} << 20;
    if (testutil::FreeDisk(dir.Path()) < 2 * kSize || testutil::AvailableMemory() < 3 * kSize) {
        GTEST_SKIP() << "needs 512 MiB of disk in " << dir.Path() << " and 768 MiB of memory";
    }
    if (testutil::StatusKiB("RssAnon") < 0) GTEST_SKIP() << "no RssAnon in /proc/self/status";
    const std::string path = WriteNoZeroFile(dir, "big", kSize);
    struct Row {
        LoadPath loadPath;
        std::int64_t leastKiB, mostKiB;  // the rise of RssAnon
    };
    const std::vector<Row> rows = {
        {kLoadPaths[0], 0, (std::int64_t{32} << 20) / 1024},
        {kLoadPaths[1], kSize / 1024, std::int64_t{1} << 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.loadPath.what);
        const LoadingBy loading(row.loadPath);
        TMemoryStream stream;
        const std::int64_t before = testutil::StatusKiB("RssAnon");
        ASSERT_EQ(Load(stream, path), Raised{});
        ASSERT_EQ(stream.BytesBeforeZero(), kSize) << "the scan stopped short of the last page";
        const std::int64_t rise = testutil::StatusKiB("RssAnon") - before;
        EXPECT_GE(rise, row.leastKiB) << "RssAnon rose by " << rise << " KiB";
        EXPECT_LE(rise, row.mostKiB) << "RssAnon rose by " << rise << " KiB";
        if (stream.Mapped()) {
            EXPECT_EQ(MappedResidentKiB(path), 0) << "the scan faulted in the mapping's pages";
        }
    }
}

}  // namespace
