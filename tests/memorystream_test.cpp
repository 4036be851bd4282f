// Loading a named file into the memory stream, through real files: what loads, byte for byte, and
// what is refused with which error, without blocking and without leaving a descriptor open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostileFiles.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "core/FileWriters.h"
#include "core/MemoryStream.h"

namespace {

using namespace bytefold;
using testutil::Raised;
using testutil::RaisedBy;
using testutil::FileHolder;
using testutil::TempDir;

Raised Load(TMemoryStream& stream, const std::string& path) {
    testutil::Watchdog guard(30, "a file load");
    return RaisedBy([&] { stream.LoadFromFile(path); });
}

std::string Bytes(const TMemoryStream& stream) {
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Every hostile file the stream can be asked for: refused with its error, nothing loaded, no
// descriptor left open; where the refusal lasts only while another process writes, the same file
// loads once it is done.
TEST(MemoryStream, RefusesEveryHostileFileWithItsError) {
    TempDir dir;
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
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        scene.End();
        if (file.loadsOnceOver) {
            TMemoryStream again;
            EXPECT_EQ(Load(again, path), Raised{});
            EXPECT_EQ(Bytes(again), "ABC");
        }
    }
}

TEST(MemoryStream, LoadsExactlyTheFilesBytes) {
    TempDir dir;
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.Write("file", row.bytes);
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        TMemoryStream stream;
        EXPECT_EQ(Load(stream, path), Raised{});
        EXPECT_EQ(stream.Size(), static_cast<std::int32_t>(row.bytes.size()));
        EXPECT_TRUE(Bytes(stream) == row.bytes);
        EXPECT_NO_THROW(stream.Check());
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
    }
}

TEST(MemoryStream, ASecondLoadReplacesTheFirst) {
    TempDir dir;
    TMemoryStream stream;
    stream.LoadFromFile(dir.Write("long", "a longer first file"));
    stream.LoadFromFile(dir.Write("short", std::string("sh\0rt", 5)));
    EXPECT_EQ(Bytes(stream), std::string("sh\0rt", 5));
    EXPECT_EQ(stream.BytesBeforeZero(), 2);
    EXPECT_NO_THROW(stream.Check());
    stream.LoadFromFile(dir.Write("empty", ""));
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.BytesBeforeZero(), 0);
    EXPECT_NO_THROW(stream.Check());
    stream.Clear();
    EXPECT_NO_THROW(stream.Check());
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

}  // namespace
