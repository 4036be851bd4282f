// Hostile files and situations, through the memory stream and the whole procedure on real files:
// each ends in the right error with an empty view, or in the right view; none blocks, none kills
// the process, and the same view serves a good run right after. Races with other processes are
// made to happen for real and at a fixed point: the loading process runs as a traced child and
// stops at its first read of the file, at its lease or at the start of its scan of the mapped
// file, where the test acts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestTuning.h"
#include "HostileFiles.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "core/MemoryStream.h"
#include "document/RichDocument.h"
#include "reflow/FixedAnswers.h"
#include "reflow/Reflow.h"

namespace {

using namespace bytefold;
using testutil::ColourRun;
using testutil::Outcome;
using testutil::Raised;
using testutil::Str;
using testutil::FileHolder;
using testutil::TempDir;
using testutil::Watchdog;
using testutil::AvailableMemory;
using testutil::FreeDisk;

// Unlike FixedPicker, it lets the test act between the pick and the load.
struct Picker {
    std::string path;
    std::function<void()> whileTheDialogIsUp;  // what happens between the pick and the load
    bool Execute() {
        if (whileTheDialogIsUp) whileTheDialogIsUp();
        return true;
    }
    std::string FileName() const { return path; }
};

// One click on a view that still shows an earlier run.
Outcome Click(RichDocument& doc, Picker picker, const std::string& width = "2") {
    doc.SetText("an earlier run");
    doc.SetSelStart(0);
    doc.SetSelLength(2);
    doc.SetSelColour(clRed);
    const FixedEdit edit{width};
    return testutil::OutcomeOf(doc, testutil::RaisedBy([&] { RunReflow(doc, picker, edit); }));
}

Outcome OpenError(const std::string& path) { return {{"EFOpenError", Str("Cannot open file ", path)}, "", {}}; }

// "ABC" by 2, the good run that must work after any refusal.
const Outcome kGoodRun{{}, "AB\r\nC\r\n", {{0, 0, clBlue}, {4, 4, clBlue}}};

void ExpectAGoodRunAfter(RichDocument& doc, const TempDir& dir) {
    EXPECT_EQ(Click(doc, {dir.Write("good.txt", "ABC"), {}}), kGoodRun) << "a good run after the refusal";
}

// The process's peak of address space, in bytes.
std::int64_t PeakAddressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:")) return std::stoll(line.substr(7)) * 1024;
    }
    return -1;
}

// Every hostile file picked: the run ends in the file's error with an empty view, at once, asking
// for no memory and leaving no descriptor open, and the same view serves a good run right after
// (on the same file, where the refusal lasts only while another process writes it).
TEST(HostileFiles, EachEndsInItsErrorWithAnEmptyView) {
    TempDir dir;
    RichDocument doc;
    for (const testutil::HostileFile& file : testutil::HostileFiles()) {
        if (!(file.layers & testutil::kProcedureLayer)) continue;
        SCOPED_TRACE(file.what);
        testutil::HostileScene scene(dir);
        const std::string path = file.make(scene);
        doc.Clear();  // lets the last good run's file go, and the descriptor it held with a mapping
        const int descriptorsBefore = testutil::OpenDescriptorCount();
        const std::int64_t peakBefore = PeakAddressSpace();
        {
            Watchdog watchdog(20, "a hostile file");
            Picker picker{path, {}};
            if (file.afterPick) picker.whileTheDialogIsUp = [&] { file.afterPick(path); };
            EXPECT_EQ(Click(doc, picker), (Outcome{file.ErrorFor(path), "", {}}));
        }
        EXPECT_LT(PeakAddressSpace() - peakBefore, std::int64_t{1} << 30) << "memory was asked for";
        EXPECT_EQ(testutil::OpenDescriptorCount(), descriptorsBefore);
        scene.End();
        if (file.loadsOnceOver) {
            EXPECT_EQ(Click(doc, {path, {}}), kGoodRun) << "the same file once the scene is over";
        } else {
            ExpectAGoodRunAfter(doc, dir);
        }
    }
}

// ---- a loader in a child process, traced up to its first read of the file ----

// Outcome travels from the child as: class, message, text, then first/last/colour triples.
std::string Serialise(const Outcome& o) {
    std::string s = o.raised.className + '\0' + o.raised.message + '\0' + std::to_string(o.text.size()) + '\0' + o.text;
    for (const ColourRun& r : o.colours) s += Str(r.first, ' ', r.last, ' ', r.colour, '\0');
    return s;
}

Outcome Deserialise(const std::string& s) {
    Outcome o;
    std::size_t at = 0;
    const auto field = [&] {
        const std::size_t end = s.find('\0', at);
        std::string f = s.substr(at, end - at);
        at = end == std::string::npos ? s.size() : end + 1;
        return f;
    };
    o.raised.className = field();
    o.raised.message = field();
    const std::size_t length = std::stoul(field());
    o.text = s.substr(at, length);
    at += length;
    while (at < s.size()) {
        std::istringstream in(field());
        ColourRun r{};
        in >> r.first >> r.last >> r.colour;
        o.colours.push_back(r);
    }
    return o;
}

struct Traced {
    std::string skipped;  // why the situation could not be made here; empty when it was
    Outcome outcome;
    bool stopped = false;  // the child reached its stop (see TracedLoad), and the test acted there
    int leaseBreakSignals = 0;
    int exitStatus = -1;  // the child's wait status
};

// How the traced loader loads the file, and where it stops for the test to act.
enum class TracedStop {
    kFirstRead,  // copying it: at its first read of the file
    kFirstScan,  // mapping it: as it starts to scan the file for its first zero byte (its first
                 // read of the file, made once the mapping is set up and looked after)
    kLease,      // mapping it: as it asks for its lease, having looked at the file's size
};

std::string LinkTarget(pid_t pid, long long fd) {
    char target[4096];
    const std::string link = Str("/proc/", pid, "/fd/", fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whether process `pid` has the file `path` mapped.
bool MapsFile(pid_t pid, const std::string& path) {
    std::ifstream maps(Str("/proc/", pid, "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.compare(at, std::string::npos, path) == 0) return true;
    }
    return false;
}

// The user to load as when the loader must not be the file's owner nor privileged.
struct Unprivileged {
    uid_t uid;
    gid_t gid;
};
std::optional<Unprivileged> UnprivilegedUser() {
    if (::geteuid() != 0) return std::nullopt;
    if (const passwd* p = ::getpwnam("nobody")) return Unprivileged{p->pw_uid, p->pw_gid};
    return Unprivileged{65534, 65534};  // a user needs no name to run as it
}

// Clicks in a child process (as `user` when given) on `path`, loading it as `stop` says. With
// atStop, the child is traced and stopped where it enters its stop, and atStop runs there; SIGIO
// that reaches it is counted and passed on. (Only the thread that clicks is traced: the watching
// thread of mapped files runs on.)
Traced ClickTraced(const std::string& path, const std::optional<Unprivileged>& user, const std::function<void()>& atStop,
                   TracedStop stop = TracedStop::kFirstRead) {
    Traced result;
#if !defined(__x86_64__)
    if (atStop) {
        result.skipped = "the syscall stop is written for x86-64 registers only";
        return result;
    }
#endif
    std::error_code ignored;
    const std::string resolved = std::filesystem::weakly_canonical(path, ignored).string();
    // The report goes through a file, read once the child is gone: a pipe would hold the child at
    // a report larger than its buffer while this process waits for it to end.
    std::FILE* reportFile = std::tmpfile();
    if (!reportFile) throw std::runtime_error("tmpfile");
    const int reportFd = ::fileno(reportFile);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto report = [&](const std::string& s) {
            for (std::size_t done = 0; done < s.size();) {
                const ssize_t n = ::write(reportFd, s.data() + done, s.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        };
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
            report(Str("skip:cannot become user ", user->uid, ": ", std::strerror(errno)));
        }
        if (atStop) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) report(Str("skip:cannot be traced: ", std::strerror(errno)));
            ::raise(SIGSTOP);
        }
        testutil::TestTuning().mapFiles.store(stop != TracedStop::kFirstRead);
        RichDocument doc;
        report(Serialise(Click(doc, {path, {}})));
    }

    int status = 0;
    ::waitpid(child, &status, 0);
#if defined(__x86_64__)
    if (atStop && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        for (;;) {
            ::waitpid(child, &status, 0);
            if (!WIFSTOPPED(status)) break;
            int pass = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                user_regs_struct regs{};
                ::ptrace(PTRACE_GETREGS, child, nullptr, &regs);
                const bool entering = static_cast<long long>(regs.rax) == -ENOSYS;
                const auto call = static_cast<long long>(regs.orig_rax);
                const bool reads = call == SYS_read || call == SYS_pread64 || call == SYS_readv || call == SYS_preadv;
                const auto ofTheFile = [&] { return LinkTarget(child, static_cast<long long>(regs.rdi)) == resolved; };
                const bool atItsStop = stop == TracedStop::kLease ? call == SYS_fcntl && regs.rsi == F_SETLEASE && ofTheFile()
                                                                  : reads && ofTheFile() && (stop != TracedStop::kFirstScan || MapsFile(child, resolved));
                if (entering && atItsStop && !result.stopped) {
                    result.stopped = true;
                    atStop();
                }
            } else {
                pass = WSTOPSIG(status);
                if (pass == SIGIO) ++result.leaseBreakSignals;
            }
            ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
        }
    }
#endif
    result.exitStatus = status;
    std::string report;
    char buffer[4096];
    for (ssize_t n, at = 0; (n = ::pread(reportFd, buffer, sizeof buffer, at)) > 0; at += n) report.append(buffer, static_cast<std::size_t>(n));
    std::fclose(reportFile);
    if (report.starts_with("skip:")) {
        result.skipped = report.substr(5);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.outcome = Deserialise(report);
    }
    return result;
}

// What a click on a steady file of these bytes shows.
Outcome SteadyClick(const TempDir& dir, const std::string& bytes) {
    RichDocument doc;
    return Click(doc, {dir.Write("steady.txt", bytes), {}});
}

// Without a lease nothing holds a writer back: a loader that does not own the file (and has no
// privilege) gets none, and the file may change under it. Whatever the change, what was read may
// be half old and half new: the read error, and nothing of the file in the view.
TEST(HostileFiles, AFileThatShrinksOrGrowsWhileItIsRead) {
    const auto user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root: only a loader that neither owns the file nor is privileged gets no lease, and as root the test can be one";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string original = "ABCDEFGHIJ KLMNOPQRST UVWXYZ\r\nabcdefghij";
    struct Row {
        const char* what;
        std::function<void(const std::string&)> change;
        Outcome expected;
    };
    const Outcome readError{{"EReadError", "Stream read error"}, "", {}};
    const std::vector<Row> rows = {
        {"shrinks to nothing", [](const std::string& path) { EXPECT_EQ(::truncate(path.c_str(), 0), 0); }, readError},
        {"shrinks by one byte", [&](const std::string& path) { EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(original.size() - 1)), 0); },
         readError},
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more bytes that were not there"; }, readError},
        {"is rewritten in place, keeping its size",
         [&](const std::string& path) {
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << std::string(original.size(), 'x');
         },
         readError},
        {"is rewritten in place and given its old modification time back",
         [&](const std::string& path) {
             struct stat before {};
             EXPECT_EQ(::stat(path.c_str(), &before), 0);
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "x";
             const timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         readError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.Write("changing.txt", original);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        Watchdog watchdog(60, "a hostile file");
        const Traced traced = ClickTraced(path, user, [&] { row.change(path); });
        if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
        ASSERT_TRUE(WIFEXITED(traced.exitStatus) && WEXITSTATUS(traced.exitStatus) == 0) << "the loader died, wait status " << traced.exitStatus;
        ASSERT_TRUE(traced.stopped) << "the load never read the file with read(2)";
        EXPECT_EQ(traced.outcome, row.expected);
    }
}

// A file we do not own gets no lease, so the writers the loader may see under /proc (its own
// user's processes) stand in for it: here root owns the file and lets everyone write it, and the
// writer and the loader both run as another user, as that user's editor and this tool would.
TEST(HostileFiles, AFileWeDoNotOwnThatOurUsersProgramHoldsOpenForWritingIsRefused) {
    const auto user = UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root: to run the loader and the writer as a user who does not own the file";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = dir.Write("shared.txt", "ABC");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto asTheUser = [&] {
        // A process that changes its identity is closed to inspection; one its user starts is not.
        return ::setgroups(0, nullptr) == 0 && ::setgid(user->gid) == 0 && ::setuid(user->uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
    };
    struct Row {
        const char* mode;
        int flags;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"write only", O_WRONLY, true},
        {"read and write", O_RDWR, true},
        {"appending", O_WRONLY | O_APPEND, true},
        {"read only", O_RDONLY, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Watchdog watchdog(60, "a hostile file");
        {
            FileHolder holder(path, row.flags, asTheUser);
            ASSERT_TRUE(holder.Opened()) << "the other user could not open the file";
            const Traced traced = ClickTraced(path, user, {});
            if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
            ASSERT_TRUE(WIFEXITED(traced.exitStatus) && WEXITSTATUS(traced.exitStatus) == 0) << "the loader died, wait status " << traced.exitStatus;
            EXPECT_EQ(traced.outcome, row.refused ? OpenError(path) : kGoodRun);
        }
        // Once the writer is gone the same file loads.
        EXPECT_EQ(ClickTraced(path, user, {}).outcome, kGoodRun);
    }
}

// The line of /proc/locks that shows the lease on this file being broken, if any.
bool LeaseIsBreaking(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = Str(':', info.st_ino, ' ');
    for (std::string line; std::getline(locks, line);) {
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    return false;
}

// Holding its lease, the loader keeps a writer that arrives during the load waiting until the
// bytes it shows are safe, and lives through the lease break's signal. Copying the file, that is
// until the load is done: the writer gets through only after it. Mapping the file, it is until the
// watching thread has copied the bytes: the writer gets through while the loader is still stopped
// at the start of its scan, and the loader, let go, shows the file as it was.
TEST(HostileFiles, AWriterArrivingDuringTheLoadWaitsUntilTheBytesAreSafeAndTheLoaderLives) {
    TempDir dir;
    const std::string original = "ABCDEFGHIJ KLMNOPQRST\r\nUVWXYZ";
    struct Writer {
        const char* what;
        std::function<int(const std::string&)> write;  // 0 when it got through
        std::string after;  // what the file holds once it did
    };
    const std::vector<Writer> writers = {
        {"opens the file for writing", [](const std::string& path) { return ::open(path.c_str(), O_WRONLY) >= 0 ? 0 : errno; }, original},
        {"truncates the file", [](const std::string& path) { return ::truncate(path.c_str(), 0) == 0 ? 0 : errno; }, ""},
    };
    struct Load {
        const char* what;
        TracedStop stop;
    };
    const std::vector<Load> loads = {{"copying it", TracedStop::kFirstRead}, {"mapping it", TracedStop::kFirstScan}};
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: no writer is held back";
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        const bool mapped = load.stop == TracedStop::kFirstScan;
        for (const Writer& row : writers) {
            SCOPED_TRACE(row.what);
            const std::string path = dir.Write("leased.txt", original);
            const Outcome expected = SteadyClick(dir, original);
            int arrived[2], through[2];
            ASSERT_EQ(::pipe(arrived), 0);
            ASSERT_EQ(::pipe(through), 0);
            pid_t writer = -1;
            bool waited = false;
            char gotThrough = 0;  // 'y' or 'n' once the writer is done, read while the loader is stopped
            // Inside the kernel's 45 s lease-break time: a writer that nobody lets go fails here.
            Watchdog watchdog(30, "a hostile file");
            const Traced traced = ClickTraced(
                path, std::nullopt,
                [&] {
                    writer = ::fork();
                    if (writer == 0) {
                        char c = 'a';
                        [[maybe_unused]] auto w1 = ::write(arrived[1], &c, 1);
                        c = row.write(path) == 0 ? 'y' : 'n';
                        [[maybe_unused]] auto w2 = ::write(through[1], &c, 1);
                        ::_exit(0);
                    }
                    char c;
                    [[maybe_unused]] auto r = ::read(arrived[0], &c, 1);
                    if (mapped) {
                        // The watching thread copies and lets it go, while this thread stays stopped.
                        [[maybe_unused]] auto r2 = ::read(through[0], &gotThrough, 1);
                        return;
                    }
                    // The writer is on its way in; it is held exactly when our lease is being broken.
                    for (;;) {
                        if ((waited = LeaseIsBreaking(path))) break;
                        pollfd poll{through[0], POLLIN, 0};
                        if (::poll(&poll, 1, 1) > 0) break;  // it did not wait
                    }
                },
                load.stop);
            if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
            ASSERT_TRUE(WIFEXITED(traced.exitStatus) && WEXITSTATUS(traced.exitStatus) == 0) << "the loader died, wait status " << traced.exitStatus;
            ASSERT_TRUE(traced.stopped) << (mapped ? "the load never scanned the mapped file" : "the load never read the file");
            if (mapped) {
                EXPECT_EQ(gotThrough, 'y') << "the writer did not get through while the loader was stopped";
            } else {
                EXPECT_TRUE(waited);
                EXPECT_GE(traced.leaseBreakSignals, 1) << "the lease was never broken during the read";
                // Once the load is over, the writer gets through.
                EXPECT_EQ(::read(through[0], &gotThrough, 1), 1);
                EXPECT_EQ(gotThrough, 'y');
            }
            EXPECT_EQ(traced.outcome, expected);
            ::waitpid(writer, nullptr, 0);
            EXPECT_EQ(testutil::ReadWholeFile(path), row.after) << "the change did not land";
            for (const int fd : {arrived[0], arrived[1], through[0], through[1]}) ::close(fd);
        }
    }
}

// The loader looks at the file's size before it has its lease, and a writer may come and go in
// between (nothing holds it back yet). Once leased, the file can no longer change, but it may
// already have: mapped at the size first seen, a file cut short would fault past its new end. So
// a file changed in between is refused as one changed while it is read, the loader lives, and the
// same file loads as it is now on the next click.
TEST(HostileFiles, AFileChangedJustBeforeTheLeaseIsRefusedNotMappedAtItsOldSize) {
    TempDir dir;
    if (!testutil::LeasesWorkIn(dir)) GTEST_SKIP() << "no read lease here: nothing is mapped";
    const std::string original = [] {
        std::string bytes(3 * 4096 + 5, 'a');
        for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = ' ';
        return bytes;
    }();
    struct Row {
        const char* what;
        std::function<bool(const std::string&)> change;
    };
    const std::vector<Row> rows = {
        {"truncated to nothing", [](const std::string& path) { return ::truncate(path.c_str(), 0) == 0; }},
        {"shrunk by a page and a byte", [&](const std::string& path) { return ::truncate(path.c_str(), static_cast<off_t>(original.size() - 4097)) == 0; }},
        {"grown by a page", [&](const std::string& path) { return ::truncate(path.c_str(), static_cast<off_t>(original.size() + 4096)) == 0; }},
        {"rewritten in place, keeping its size",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             const bool written = fd >= 0 && ::pwrite(fd, "rewritten", 9, 4096) == 9;
             if (fd >= 0) ::close(fd);
             return written;
         }},
    };
    const Outcome readError{{"EReadError", "Stream read error"}, "", {}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.Write("changing.txt", original);
        bool changed = false;
        Watchdog watchdog(30, "a hostile file");
        const Traced traced = ClickTraced(path, std::nullopt, [&] { changed = row.change(path); }, TracedStop::kLease);
        if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
        ASSERT_TRUE(traced.stopped) << "the load never asked for a lease on the file";
        ASSERT_TRUE(changed) << "the change could not be made";
        ASSERT_TRUE(WIFEXITED(traced.exitStatus) && WEXITSTATUS(traced.exitStatus) == 0)
            << "the loader died" << (WIFSIGNALED(traced.exitStatus) ? Str(" of signal ", WTERMSIG(traced.exitStatus)) : std::string());
        EXPECT_EQ(traced.outcome, readError);
        EXPECT_EQ(ClickTraced(path, std::nullopt, {}).outcome, SteadyClick(dir, testutil::ReadWholeFile(path))) << "the file as it is now";
    }
}

// Permission is refused at the open: a file that is not ours to read, or in a folder not ours to enter.
TEST(HostileFiles, AFileWeMayNotReadIsRefusedWithTheOpenError) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string secret = dir.Write("secret.txt", "ABC");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
    const std::string inClosed = dir.Write("closed/file.txt", "ABC");
    ASSERT_EQ(::chmod(inClosed.c_str(), 0644), 0);
    if (::geteuid() != 0) {
        // As an ordinary user the test process itself is refused, once the files are not readable to it.
        ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
        ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    }
    const auto user = UnprivilegedUser();
    for (const std::string& path : {secret, inClosed}) {
        SCOPED_TRACE(path);
        Watchdog watchdog(20, "a hostile file");
        if (user) {
            const Traced traced = ClickTraced(path, user, {});
            if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
            ASSERT_TRUE(WIFEXITED(traced.exitStatus) && WEXITSTATUS(traced.exitStatus) == 0);
            EXPECT_EQ(traced.outcome, OpenError(path));
        } else {
            RichDocument doc;
            EXPECT_EQ(Click(doc, {path, {}}), OpenError(path));
        }
    }
    ::chmod((dir / "closed").c_str(), 0755);  // so that the folder can be removed
}

// One real gigabyte at width 1: the view's text grows to 3 GiB + 2 bytes, past every 32-bit
// position. Loaded where it lies, the file takes none of the process's own memory (a peak of
// 1.2 MiB anonymous, 7 MiB under the sanitizers), only the page cache's gigabyte, which where the
// temporary folder is a tmpfs is the file itself: about 1.5 GiB of memory in all. Copied (no lease
// here) it needs about 3 GiB (a peak of 1.05 GiB resident, 1.2 GiB under the sanitizers, and the
// file's gigabyte again on a tmpfs). And 1 GiB of disk, and a few seconds; skipped, saying so,
// where there is less room.
TEST(HostileFiles, AGigabyteAtWidthOneKeepsItsPositionsPast2GiB) {
    TempDir dir;
    constexpr std::int64_t kSize = std::int64_t{1} << 30;
    const std::int64_t memoryNeeded = testutil::LeasesWorkIn(dir) ? std::int64_t{3} << 29 : std::int64_t{3} << 30;
    constexpr std::int64_t kDiskNeeded = kSize + (std::int64_t{64} << 20);
    const auto mib = [](std::int64_t bytes) { return Str(bytes >> 20, " MiB"); };
    const std::string needs = Str("needs about ", mib(memoryNeeded), " of memory and 1 GiB of disk: ");
    if (const std::int64_t memory = AvailableMemory(); memory < memoryNeeded) {
        GTEST_SKIP() << needs << (memory < 0 ? "no memory figure could be read" : mib(memory) + " of memory available");
    }
    if (const std::int64_t disk = FreeDisk(dir.Path()); disk < kDiskNeeded) {
        GTEST_SKIP() << needs << (disk < 0 ? "no disk figure could be read" : mib(disk) + " free") << " in " << dir.Path();
    }
    const std::string path = dir / "gigabyte.txt";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(std::size_t{1} << 20, 'a');
        for (std::int64_t written = 0; written < kSize; written += static_cast<std::int64_t>(block.size())) {
            ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        }
        ::close(fd);
    }
    RichDocument doc;
    FixedPitchMeasure measure;
    doc.SetLayout(&measure, 20);
    Watchdog watchdog(600, "a hostile file");
    const FixedEdit edit{"1"};
    Picker picker{path, {}};
    ASSERT_EQ(testutil::RaisedBy([&] { RunReflow(doc, picker, edit); }), Raised{});
    ::unlink(path.c_str());

    // n + 1 = 2^30 + 1 chunks: "a\r\n" for every byte, then the empty last chunk's "\r\n".
    const Pos length = doc.Length();
    EXPECT_EQ(length, 3 * kSize + 2);
    EXPECT_EQ(doc.TextRange(0, 6), "a\r\na\r\n");
    EXPECT_EQ(doc.TextRange(length - 8, 8), "a\r\na\r\n\r\n");
    // Every third position is blue, up to the last CR at 3 GiB; the selection ends there.
    struct Probe {
        Pos at;
        bool blue;
    };
    for (const Probe probe : {Probe{0, true}, {1, false}, {3, true}, {(Pos{1} << 31) - 2, true}, {Pos{1} << 31, false}, {(Pos{1} << 31) + 1, true},
                              {(Pos{5} << 29) + 1, false}, {(Pos{5} << 29) + 2, true}, {length - 5, true}, {length - 4, false},
                              {length - 3, false}, {length - 2, true}, {length - 1, false}}) {
        SCOPED_TRACE(probe.at);
        EXPECT_EQ(doc.ColourAt(probe.at) == clBlue, probe.blue);
    }
    EXPECT_EQ(doc.SelStart(), length - 2);
    EXPECT_EQ(doc.SelLength(), 1);
}

}  // namespace
