// A file that another process changes while we hold its bytes (a mapping under our lease, a stream
// loaded where the file lies or copied, a view showing it), or while a mapped load still scans it:
// what we hold stays what the file held at the load, to every byte, the change lands in the file,
// and a mapping says whether it copied its bytes or, where no copy fits, withdrew them. Also in a
// process forked after a load, which must look after its own mappings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "support/TestTuning.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "core/LoadProgress.h"
#include "core/MappedFile.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using testutil::Raised;
using testutil::Str;
using testutil::TempDir;

// Three pages and a few bytes, no zero among them (a view shows them all), different page by page.
std::string Original() {
    std::string bytes(3 * 4096 + 5, '.');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);
    bytes[100] = '\r';
    bytes[101] = '\n';
    return bytes;
}

// Runs a writer as another process and waits for it to end, bounded well inside the kernel's
// lease-break time (45 s): a writer that our lease holds and nobody lets go fails the test here
// rather than passing once the kernel breaks the lease itself. True when it did its job.
bool Writer(const std::vector<std::string>& argv) {
    testutil::Watchdog watchdog(30, "a writer to a file whose bytes we hold");
    const int status = testutil::RunProgram(argv);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bytes held, in whatever form: read back in full whenever asked.
class Held {
public:
    virtual ~Held() = default;
    virtual std::string Bytes() const = 0;
    // The mapping itself, where the holder has it.
    virtual const MappedFile* Mapping() const { return nullptr; }
    // Whether the bytes were the file's own pages at the load.
    virtual bool Mapped() const = 0;
    // Whether these are the bytes at `address` (as the listener of withdrawn bytes names them).
    virtual bool Holds(const void* address) const = 0;
};

// A mapping made as the stream makes it: the lease set up for the watching thread, taken, mapped.
class HeldMapping : public Held {
public:
    explicit HeldMapping(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !MappedFile::PrepareLease(fd) || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 ||
            !(mapping_ = MappedFile::Map(fd, info.st_size))) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot map " + path + " under a lease");
        }
    }
    std::string Bytes() const override { return std::string(mapping_->Bytes(), static_cast<std::size_t>(mapping_->Size())); }
    const MappedFile* Mapping() const override { return mapping_.get(); }
    bool Mapped() const override { return true; }
    bool Holds(const void* address) const override { return address == mapping_->Bytes(); }

private:
    std::shared_ptr<MappedFile> mapping_;
};

class HeldStream : public Held {
public:
    HeldStream(const std::string& path, bool map) {
        testutil::TestTuning().mapFiles.store(map);
        const Raised raised = testutil::RaisedBy([&] { stream_.LoadFromFile(path); });
        testutil::TestTuning().mapFiles.store(true);
        if (raised != Raised{}) throw std::runtime_error(Str("cannot load ", path, ": ", raised));
    }
    std::string Bytes() const override { return std::string(static_cast<const char*>(stream_.Memory()), static_cast<std::size_t>(stream_.Size())); }
    bool Mapped() const override { return stream_.Mapped(); }
    bool Holds(const void* address) const override { return address == stream_.Memory(); }

private:
    TMemoryStream stream_;
};

// The view after a click: its text is chunks described over the file's bytes, which it holds
// after the click's stream is gone. Bytes() is the whole text of the view.
class HeldView : public Held {
public:
    HeldView(const std::string& path, const std::string& width) {
        FixedPicker picker{path};
        const FixedEdit edit{width};
        const Raised raised = testutil::RaisedBy([&] { RunReflow(doc_, picker, edit); });
        if (raised != Raised{}) throw std::runtime_error(Str("the click on ", path, " raised ", raised));
    }
    std::string Bytes() const override { return doc_.Text(); }
    bool Mapped() const override { return true; }
    bool Holds(const void* address) const override { return doc_.Shows(address); }

private:
    RichDocument doc_;
};

struct Holder {
    const char* what;
    std::function<std::unique_ptr<Held>(const std::string& path)> hold;
    bool mapped;  // holds the file's own pages (where leases work)
    std::function<std::string(const std::string& fileBytes)> shows;  // what it reads for a file of these bytes
};

std::string Same(const std::string& bytes) { return bytes; }

const std::vector<Holder>& Holders() {
    static const std::vector<Holder> holders = {
        {"a mapping under our lease", [](const std::string& path) { return std::make_unique<HeldMapping>(path); }, true, Same},
        {"a stream that mapped it", [](const std::string& path) { return std::make_unique<HeldStream>(path, true); }, true, Same},
        {"a stream that copied it", [](const std::string& path) { return std::make_unique<HeldStream>(path, false); }, false, Same},
        {"a view of its chunks of 7", [](const std::string& path) { return std::make_unique<HeldView>(path, "7"); }, true,
         [](const std::string& bytes) {
             const auto size = static_cast<std::int64_t>(bytes.size());
             return reference::Chunks(bytes, 7, size / 7 + 1);
         }},
    };
    return holders;
}

// Where a change is made: the file, and what a writer needs beside it.
struct Scene {
    explicit Scene(const TempDir& dir)
        : path(dir.Write("held.txt", Original())),
          patch(dir.Write("patch", "patched in place")),
          extra(dir.Write("extra", "and more bytes at the end")),
          replacement(dir.Write("replacement", "a new file under the old name")),
          link(dir / "link.txt") {
        if (::link(path.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
    }
    std::string path, patch, extra, replacement, link;
};

struct Change {
    const char* what;
    std::function<std::vector<std::string>(const Scene&)> writer;  // the command that makes it
    std::function<std::optional<std::string>(const Scene&)> after;  // what the name then holds; nothing: no file
    bool breaksLease;  // it opens the file for writing or truncates it
};

std::string Patched(const std::string& bytes, std::size_t at, const std::string& patch) {
    std::string out = bytes;
    out.replace(at, patch.size(), patch);
    return out;
}

const std::vector<Change>& Changes() {
    const auto size = Original().size();
    static const std::vector<Change> changes = {
        {"truncated to nothing", [](const Scene& s) { return std::vector<std::string>{"dd", "if=/dev/null", "of=" + s.path, "status=none"}; },
         [](const Scene&) { return std::optional<std::string>(""); }, true},
        {"shrunk by a page and a byte",
         [size](const Scene& s) { return std::vector<std::string>{"dd", "if=/dev/null", "of=" + s.path, "bs=1", Str("seek=", size - 4097), "status=none"}; },
         [size](const Scene&) { return std::optional<std::string>(Original().substr(0, size - 4097)); }, true},
        {"extended by appending",
         [](const Scene& s) { return std::vector<std::string>{"dd", "if=" + s.extra, "of=" + s.path, "oflag=append", "conv=notrunc", "status=none"}; },
         [](const Scene& s) { return std::optional<std::string>(Original() + testutil::ReadWholeFile(s.extra)); }, true},
        {"extended by a hole of a mebibyte",
         [size](const Scene& s) {
             return std::vector<std::string>{"dd", "if=/dev/null", "of=" + s.path, "bs=1", Str("seek=", size + (1 << 20)), "status=none"};
         },
         [](const Scene&) { return std::optional<std::string>(Original() + std::string(1 << 20, '\0')); }, true},
        {"rewritten in place",
         [](const Scene& s) { return std::vector<std::string>{"dd", "if=" + s.patch, "of=" + s.path, "bs=1", "seek=5000", "conv=notrunc", "status=none"}; },
         [](const Scene& s) { return std::optional<std::string>(Patched(Original(), 5000, testutil::ReadWholeFile(s.patch))); }, true},
        {"rewritten in place through a hard link",
         [](const Scene& s) { return std::vector<std::string>{"dd", "if=" + s.patch, "of=" + s.link, "bs=1", "seek=4090", "conv=notrunc", "status=none"}; },
         [](const Scene& s) { return std::optional<std::string>(Patched(Original(), 4090, testutil::ReadWholeFile(s.patch))); }, true},
        // A rename or an unlink leaves our file as it is: nothing to copy, so nothing is.
        {"replaced through a rename", [](const Scene& s) { return std::vector<std::string>{"mv", "-f", s.replacement, s.path}; },
         [](const Scene&) { return std::optional<std::string>("a new file under the old name"); }, false},
        {"deleted", [](const Scene& s) { return std::vector<std::string>{"rm", "-f", s.path}; },
         [](const Scene&) { return std::optional<std::string>(); }, false},
    };
    return changes;
}

std::optional<std::string> FileAt(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return testutil::ReadWholeFile(path);
}

// Every change, by another process, under every holder: the bytes held read exactly as at the load,
// the change is in the file, a mapping copied its bytes exactly when the writer broke our lease
// (and the file's pages are then no longer mapped, nor is any descriptor of it held once let go).
TEST(HeldFile, KeepsWhatItLoadedWhateverAnotherProcessDoesToTheFile) {
    for (const Holder& holder : Holders()) {
        SCOPED_TRACE(holder.what);
        for (const Change& change : Changes()) {
            SCOPED_TRACE(change.what);
            TempDir dir;
            if (holder.mapped && !testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
            const Scene scene(dir);
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            {
                const std::unique_ptr<Held> held = holder.hold(scene.path);
                ASSERT_EQ(held->Mapped(), holder.mapped);
                const std::string atTheLoad = holder.shows(Original());
                ASSERT_TRUE(held->Bytes() == atTheLoad);
                ASSERT_EQ(testutil::MappingsOf(scene.path), holder.mapped ? 1 : 0);

                ASSERT_TRUE(Writer(change.writer(scene))) << "the writer failed";
                EXPECT_EQ(FileAt(scene.path), change.after(scene)) << "the change did not land";
                EXPECT_TRUE(held->Bytes() == atTheLoad) << "the bytes held changed";
                if (const MappedFile* mapping = held->Mapping()) {
                    EXPECT_EQ(mapping->Copied(), change.breaksLease);
                    EXPECT_FALSE(mapping->Withdrawn());
                }
                // Copied in place of the file's pages: those are no longer mapped here.
                EXPECT_EQ(testutil::MappingsOf(scene.path), holder.mapped && !change.breaksLease ? 1 : 0);
            }
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            EXPECT_EQ(testutil::MappingsOf(scene.path), 0);
        }
    }
}

// What the listener of withdrawn bytes heard, on the watching thread: how often, and the bytes
// named the last time.
std::atomic<int> withdrawnHeard{0};
std::atomic<const void*> withdrawnBytes{nullptr};

// Makes every break of a lease before it fully handled, the listener's call included: the watching
// thread hears breaks one after another, and a writer held by a later one goes on only once it
// is handled. A copy is taken for this one (unless the test forbade copies: set the limit first).
void SettleTheWatch(const TempDir& dir) {
    const std::string path = dir.Write("settle.txt", "settle");
    HeldMapping held(path);
    ASSERT_TRUE(Writer({"dd", "if=/dev/null", "of=" + path, "status=none"}));
    ASSERT_TRUE(held.Mapping()->Copied());
}

// Where no copy fits, a writer makes the mapped bytes withdrawn: from then on they read as zero
// bytes (and reading them faults nothing, though the file is shorter now), the writer's change
// lands, and the listener hears of it once, naming the bytes the holder shows.
TEST(HeldFile, WithdrawsWhatCannotBeCopiedAndSaysSoOnce) {
    struct Cut {
        const char* what;
        std::size_t to;
    };
    const std::vector<Cut> cuts = {{"truncated to nothing", 0}, {"shrunk to 5 bytes", 5}};
    MappedFile::SetWithdrawnListener([](const void* bytes) {
        withdrawnBytes = bytes;
        ++withdrawnHeard;
    });
    for (const Holder& holder : Holders()) {
        if (!holder.mapped) continue;
        SCOPED_TRACE(holder.what);
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.what);
            TempDir dir;
            if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
            const Scene scene(dir);
            const int descriptorsBefore = testutil::OpenDescriptorCount();
            withdrawnHeard = 0;
            withdrawnBytes = nullptr;
            {
                testutil::TestTuning().copyLimit.store(0);
                const std::unique_ptr<Held> held = holder.hold(scene.path);
                const bool wrote = Writer({"dd", "if=/dev/null", "of=" + scene.path, "bs=1", Str("seek=", cut.to), "status=none"});
                testutil::TestTuning().copyLimit.store(-1);
                ASSERT_TRUE(wrote) << "the writer failed";
                EXPECT_EQ(FileAt(scene.path), Original().substr(0, cut.to)) << "the change did not land";
                EXPECT_TRUE(held->Bytes() == holder.shows(std::string(Original().size(), '\0'))) << "the withdrawn bytes do not read as zero bytes";
                if (const MappedFile* mapping = held->Mapping()) {
                    EXPECT_TRUE(mapping->Withdrawn());
                    EXPECT_FALSE(mapping->Copied());
                }
                SettleTheWatch(dir);
                EXPECT_EQ(withdrawnHeard.load(), 1);
                EXPECT_TRUE(held->Holds(withdrawnBytes.load())) << "the listener named other bytes";
            }
            EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
            EXPECT_EQ(testutil::MappingsOf(scene.path), 0);
        }
    }
    MappedFile::SetWithdrawnListener(nullptr);
}

// Linux takes a lease back by force once its break time is out, and the writer then goes on: a
// copy that would outlast it (a huge file on a machine short of memory) is given up part way, and
// the bytes are withdrawn rather than left mapped under a writer that may cut the file short.
TEST(HeldFile, GivesUpACopyThatWouldOutlastTheLeaseAndWithdrawsInstead) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
    const std::string bytes((std::size_t{65} << 20) + 7, 'q');  // more than one chunk of the copy
    const std::string path = dir.Write("long.txt", bytes);
    MappedFile::SetWithdrawnListener([](const void* named) {
        withdrawnBytes = named;
        ++withdrawnHeard;
    });
    withdrawnHeard = 0;
    {
        TMemoryStream stream;
        stream.LoadFromFile(path);
        ASSERT_TRUE(stream.Mapped());
        testutil::TestTuning().copyTimeMilliseconds.store(0);
        const bool wrote = Writer({"dd", "if=/dev/null", "of=" + path, "status=none"});
        testutil::TestTuning().copyTimeMilliseconds.store(-1);
        ASSERT_TRUE(wrote);
        EXPECT_EQ(testutil::ReadWholeFile(path), "");
        const auto* held = static_cast<const char*>(stream.Memory());
        for (const std::size_t at : {std::size_t{0}, std::size_t{64} << 20, bytes.size() - 1}) EXPECT_EQ(held[at], '\0') << at;
        SettleTheWatch(dir);
        EXPECT_EQ(withdrawnHeard.load(), 1);
        EXPECT_EQ(withdrawnBytes.load(), stream.Memory());
    }
    MappedFile::SetWithdrawnListener(nullptr);
}

// Runs a writer at its first report, in the middle of the load (the file has several blocks).
class WriterAtFirstReport : public LoadProgress {
public:
    explicit WriterAtFirstReport(std::vector<std::string> writer) : writer_(std::move(writer)) {}
    bool Advance(Pos done, Pos total) override {
        if (!ran_ && done < total) {
            ran_ = true;
            wrote_ = Writer(writer_);
        }
        return true;
    }
    bool Wrote() const { return ran_ && wrote_; }

private:
    std::vector<std::string> writer_;
    bool ran_ = false, wrote_ = false;
};

// A writer that comes while a mapped file is still being scanned goes on as soon as the bytes are
// copied, and the load ends with the file as it was, scanned to its end over the copy; where no
// copy fits, the bytes are withdrawn under the scan and the load ends in the read error, keeping
// nothing (the listener hears of it once).
TEST(HeldFile, AWriterDuringAMappedLoadGetsThroughAndTheLoadKeepsTheFileAsItWas) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
    constexpr std::size_t kSize = std::size_t{20} << 20;  // several of the scan's blocks
    const std::string original = [] {
        std::string bytes(kSize, 'x');
        for (std::size_t i = 0; i < kSize; i += 4096) bytes[i] = static_cast<char>('A' + i / 4096 % 26);
        return bytes;
    }();
    struct Row {
        const char* what;
        Pos copyLimit;
        Raised raised;
    };
    const std::vector<Row> rows = {
        {"a copy fits", -1, {}},
        {"no copy fits", 0, {"EReadError", "Stream read error"}},
    };
    MappedFile::SetWithdrawnListener([](const void*) { ++withdrawnHeard; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.Write("loading.txt", original);
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        withdrawnHeard = 0;
        {
            WriterAtFirstReport writer({"dd", "if=/dev/null", "of=" + path, "status=none"});
            const testutil::SlowLoads slow(40000);  // reported as it goes, before its end
            TMemoryStream stream;
            testutil::TestTuning().copyLimit.store(row.copyLimit);
            Raised raised;
            {
                const LoadProgressScope scope(&writer);
                raised = testutil::RaisedBy([&] { stream.LoadFromFile(path); });
            }
            testutil::TestTuning().copyLimit.store(-1);
            ASSERT_TRUE(writer.Wrote()) << "the writer did not run during the load, or failed";
            EXPECT_EQ(raised, row.raised);
            EXPECT_EQ(FileAt(path), "") << "the change did not land";
            if (row.raised == Raised{}) {
                EXPECT_TRUE(stream.Mapped());
                EXPECT_EQ(stream.BytesBeforeZero(), static_cast<Pos>(kSize));
                EXPECT_TRUE(std::string(static_cast<const char*>(stream.Memory()), kSize) == original);
            } else {
                EXPECT_EQ(stream.Size(), 0);
                EXPECT_EQ(stream.Memory(), nullptr);
            }
            SettleTheWatch(dir);
            EXPECT_EQ(withdrawnHeard.load(), row.copyLimit == 0 ? 1 : 0);
        }
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        EXPECT_EQ(testutil::MappingsOf(path), 0);
    }
    MappedFile::SetWithdrawnListener(nullptr);
}

// fork copies only the calling thread: a process forked after its parent's first mapped load has
// no watching thread until it starts one of its own, and a break sent to its parent's thread would
// leave a writer waiting out the lease-break time and then change the child's bytes. The child
// here maps a file after the fork, a writer truncates it, and the child says by its exit status
// whether it kept the bytes by a copy (0), held other bytes (1), could not map (2) or saw its
// writer fail (4); its watchdog ends it with 3.
TEST(HeldFile, AProcessForkedAfterALoadKeepsWhatItLoadsToo) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
    const Scene scene(dir);
    const HeldMapping loadedBeforeTheFork(dir.Write("before.txt", "mapped before the fork"));
    const pid_t child = ::fork();
    if (child == 0) {
        int result = 2;
        try {
            const HeldMapping held(scene.path);
            if (!Writer({"dd", "if=/dev/null", "of=" + scene.path, "status=none"})) {
                result = 4;
            } else {
                result = held.Bytes() == Original() && held.Mapping()->Copied() ? 0 : 1;
            }
        } catch (const std::exception&) {
        }
        ::_exit(result);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    {
        testutil::Watchdog watchdog(60, "the process forked after a load");
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileAt(scene.path), "") << "the change did not land";
}

}  // namespace

namespace {

// The mapping made directly, with no lease: nothing holds a writer back, so one cuts the file
// short at once, as after Linux took a lease back from a program it had stopped.
std::shared_ptr<MappedFile> MappedWithoutLease(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    std::shared_ptr<MappedFile> mapping = fd >= 0 && ::fstat(fd, &info) == 0 ? MappedFile::Map(fd, info.st_size) : nullptr;
    if (!mapping && fd >= 0) ::close(fd);
    return mapping;
}

// Every byte, read one page after another from the end: the first read of a page past the file's
// new end is the one that faults.
std::string ReadBackwards(const MappedFile& mapping) {
    std::string bytes(static_cast<std::size_t>(mapping.Size()), '?');
    for (std::size_t at = bytes.size(); at-- > 0;) bytes[at] = mapping.Bytes()[at];
    return bytes;
}

}  // namespace

// A page of a mapping that goes under a read (the file cut short behind the lease) ends nothing:
// the read goes on, every byte of the mapping reads as zero from then on, the mapping is
// withdrawn, and the listener hears of it once, naming its bytes, as of a withdrawal by a writer.
// On the thread that loads and on any other (the view paints on one, the watch copies on another).
TEST(FaultGuard, APageGoneUnderAReadBecomesZerosAndWithdrawsTheMapping) {
    struct Row {
        const char* what;
        std::size_t cutTo;
        bool onAnotherThread;
    };
    const std::vector<Row> rows = {
        {"cut to nothing, read here", 0, false},
        {"cut inside its second page, read here", 5000, false},
        {"cut to nothing, read on another thread", 0, true},
    };
    MappedFile::SetWithdrawnListener([](const void* bytes) {
        withdrawnBytes = bytes;
        ++withdrawnHeard;
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string path = dir.Write("cut.txt", Original());
        withdrawnHeard = 0;
        withdrawnBytes = nullptr;
        {
            const std::shared_ptr<MappedFile> mapping = MappedWithoutLease(path);
            ASSERT_TRUE(mapping);
            ASSERT_EQ(ReadBackwards(*mapping), Original());
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.cutTo)), 0);
            std::string read;
            if (row.onAnotherThread) {
                std::thread([&] { read = ReadBackwards(*mapping); }).join();
            } else {
                read = ReadBackwards(*mapping);
            }
            EXPECT_TRUE(read == std::string(Original().size(), '\0')) << "the bytes do not read as zero bytes";
            EXPECT_TRUE(mapping->Withdrawn());
            EXPECT_FALSE(mapping->Copied());
            testutil::Watchdog watchdog(60, "the word of the withdrawn mapping");
            while (withdrawnHeard.load() == 0) std::this_thread::yield();
            SettleTheWatch(dir);
            EXPECT_EQ(withdrawnHeard.load(), 1);
            EXPECT_EQ(withdrawnBytes.load(), mapping->Bytes());
        }
        EXPECT_EQ(testutil::MappingsOf(path), 0);
    }
    MappedFile::SetWithdrawnListener(nullptr);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// How a SIGBUS that is none of ours ends the process: killed by it; under AddressSanitizer, whose
// handler was there before ours and is handed the signal, by its report and exit.
bool EndedByBusError(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGBUS || (kAddressSanitizer && WTERMSIG(status) == SIGABRT);
    return kAddressSanitizer && WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

}  // namespace

// With the guard in place (a file of ours mapped), a fault outside our mappings and a SIGBUS sent
// by another program still end the process as they would have without it.
TEST(FaultGuard, ABusErrorOutsideOurMappingsStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string ours = dir.Write("ours.txt", Original());
    const std::string other = dir.Write("other.txt", Original());
    const char* report = kAddressSanitizer ? "BUS" : "";
    const auto guarded = [&] {
        const std::shared_ptr<MappedFile> mapping = MappedWithoutLease(ours);
        if (!mapping) ::_exit(2);
        return mapping;
    };
    EXPECT_EXIT(
        {
            const auto mapping = guarded();
            const int fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
            void* foreign = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
            if (foreign == MAP_FAILED || ::truncate(other.c_str(), 0) != 0) ::_exit(3);
            std::printf("%d\n", static_cast<volatile const char*>(foreign)[4096]);
            ::_exit(0);
        },
        EndedByBusError, report)
        << "a fault in a mapping not of ours";
    EXPECT_EXIT(
        {
            const auto mapping = guarded();
            ::kill(::getpid(), SIGBUS);
            ::_exit(0);
        },
        EndedByBusError, report)
        << "a SIGBUS sent by another program";
}
