// reflowrun as a program: its dump format, its exit status, its usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Watchdog.h"
#include "document/RichDocument.h"
#include "reference/ReferenceModel.h"

namespace {

using bytefold::testutil::Outcome;
using bytefold::testutil::Str;
using bytefold::testutil::TempDir;

struct Result {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// How a child is set up before reflowrun starts in it: where its stdout goes (a file to read back,
// or a descriptor of the test's), what it does on SIGPIPE, how much data memory it may have.
struct ChildSetup {
    std::string outPath;
    int outFd = -1;
    std::string errPath;
    std::string cwd = "/";
    bool ignoreSigpipe = false;
    rlim_t dataLimit = RLIM_INFINITY;
};

pid_t StartTool(const std::vector<std::string>& args, const ChildSetup& setup) {
    std::vector<char*> argv;
    std::string program = REFLOWRUN_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = setup.outFd >= 0 ? setup.outFd : ::open(setup.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(setup.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(setup.cwd.c_str()) != 0) ::_exit(126);
        // An ignored signal stays ignored through exec; a caught one goes back to its default.
        ::signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        const rlimit data{setup.dataLimit, setup.dataLimit};
        if (setup.dataLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs reflowrun to its end; its stdout is read back unless it goes to `outPath`.
Result RunTool(const std::vector<std::string>& args, const std::string& cwd, const TempDir& scratch, const std::string& outPath = {}) {
    ChildSetup setup;
    setup.outPath = outPath.empty() ? scratch / "stdout" : outPath;
    setup.errPath = scratch / "stderr";
    setup.cwd = cwd;
    Result r;
    r.status = ExitStatus(StartTool(args, setup));
    if (outPath.empty()) r.out = bytefold::testutil::ReadWholeFile(setup.outPath);
    r.err = bytefold::testutil::ReadWholeFile(setup.errPath);
    return r;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// What reflowrun --dump prints for this outcome.
std::string DumpOf(const Outcome& o) {
    std::string out;
    if (!o.raised.className.empty()) out += Str("error ", o.raised.className, ' ', o.raised.message, '\n');
    out += o.text.empty() ? "text\n" : Str("text ", Hex(o.text), '\n');
    for (const auto& run : o.colours) {
        char line[80];
        std::snprintf(line, sizeof line, "colour %lld %lld %08x\n", static_cast<long long>(run.first), static_cast<long long>(run.last),
                      static_cast<unsigned>(run.colour));
        out += line;
    }
    return out;
}

// Empty when the output is the one wanted; else where they part, with a little of each there:
// dumps of megabytes are not worth printing whole.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return {};
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return Str("from byte ", at, " (", got.size(), " bytes, ", want.size(), " wanted): \"", got.substr(from, 100), "\" where \"",
               want.substr(from, 100), "\" was wanted");
}

// n bytes of letters and spaces, the same for the same n.
std::string Letters(std::size_t n) {
    bytefold::testutil::Rng random(n);
    std::string text(n, ' ');
    for (char& c : text) {
        if (!random.Percent(15)) c = static_cast<char>('a' + random.Below(26));
    }
    return text;
}

TEST(Reflowrun, DumpsTheViewAndAnyErrorAndExitsZeroWhenTheProcedureRan) {
    TempDir files, scratch;
    const std::string abc = files.Write("abc.txt", "ABC");
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"--dump", files.Write("seven.txt", "ABCDEFG"), "2"},
         "text 41420d0a43440d0a45460d0a470d0a\n"
         "colour 0 0 00ff0000\ncolour 4 4 00ff0000\ncolour 8 8 00ff0000\ncolour 12 12 00ff0000\n"},
        {{"--dump", abc, "3"}, "text 414243\ncolour 0 2 000000ff\n"},
        {{"--dump", abc, "-1"}, "text 414243\ncolour 0 2 00ff0000\n"},  // one line per run, not per position
        {{"--dump", abc, "0"}, "error EDivByZero Division by zero\ntext 414243\n"},
        {{"--dump", abc, "12 "}, "error EConvertError '12 ' is not a valid integer value\ntext\n"},
        {{"--dump", files.Write("empty.txt", ""), "2"}, "text\n"},
        {{"--dump", files / "missing.txt", "2"}, Str("error EFOpenError Cannot open file ", files / "missing.txt", "\ntext\n")},
        {{"--dump", files.Write("high.txt", "\xA4\x40\xFF"), "9"}, "text a440ff\ncolour 0 2 000000ff\n"},
        // the view's width in columns
        {{"--dump", "--columns", "3", files.Write("ten.txt", "ABCDEFGHIJ"), "4"},
         "text 414243440d0a454647480d0a494a0d0a\n"
         "colour 0 0 00ff0000\ncolour 6 6 00ff0000\ncolour 12 12 00ff0000\n"},
        {{"--columns", "3", "--dump", files / "ten.txt", "4"},
         "text 414243440d0a454647480d0a494a0d0a\n"
         "colour 0 0 00ff0000\ncolour 6 6 00ff0000\ncolour 12 12 00ff0000\n"},
        // --lines: the view's displayed lines, first byte, end and width in columns; a Big5 pair
        // is two columns and never split, and the text's last break leaves an empty line
        {{"--lines", "--columns", "3", files / "ten.txt", "4"},
         "line 0 3 3\nline 3 4 1\nline 6 9 3\nline 9 10 1\nline 12 14 2\nline 16 16 0\n"},
        {{"--dump", "--lines", "--columns", "3", files.Write("zh.txt", "\xA4\xA4\xA4\xE5" "AB"), "9"},
         "text a4a4a4e54142\ncolour 0 5 000000ff\nline 0 2 2\nline 2 5 3\nline 5 6 1\n"},
        // a file's own breaks stay in the chunks as bytes
        {{"--dump", files.Write("crlf.txt", "AB\r\nCD"), "2"},
         "text 41420d0a0d0a0d0a43440d0a0d0a\n"
         "colour 0 0 00ff0000\ncolour 4 4 00ff0000\ncolour 8 8 00ff0000\ncolour 12 12 00ff0000\n"},
        // without --dump it prints nothing, whatever happened
        {{abc, "2"}, ""},
        {{abc, "0"}, ""},
        {{files / "missing.txt", "2"}, ""},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += Str('[', a, "] ");
        SCOPED_TRACE(trace);
        const Result r = RunTool(row.args, "/", scratch);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
    }
}

// The dump is written a block of the view's text at a time and a block of colour lines at a time:
// views of several blocks print as the reference procedure's outcome does, across every seam.
TEST(Reflowrun, DumpsAViewOfManyBlocksAsTheReferenceProcedureLeavesIt) {
    TempDir files, scratch;
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    struct Row {
        const char* what;
        std::string bytes;
        const char* width;
    };
    const std::vector<Row> rows = {
        // a view of 3.3 MB whose seams fall after a byte, after its CR and after its LF, and more
        // than a block of colour lines
        {"width 1 over every seam", Letters(1100000), "1"},
        {"one red run over the seams", Letters(2 * kMiB + 3), "2147483647"},
        {"one blue run over the seams", Letters(2 * kMiB + 3), "-1"},
        // the text stops at the zero byte, past the first block
        {"chunks of a text cut by a zero byte", Letters(kMiB + 5) + '\0' + Letters(100), "1000"},
    };
    const bytefold::TColor plain = bytefold::RichDocument().DefaultColour();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome expected = bytefold::reference::RunProcedure(row.bytes, row.width, 20, plain);
        const Result r = RunTool({"--dump", files.Write("text", row.bytes), row.width}, "/", scratch);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Difference(r.out, DumpOf(expected)), "");
    }
}

// A dump that cannot be written whole ends in status 1, saying so: it must not pass for a whole
// one.
TEST(Reflowrun, ADumpThatCannotBeWrittenEndsInStatusOne) {
    TempDir files, scratch;
    const std::string abc = files.Write("abc.txt", "ABC");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--dump", abc, "2"}, {"--lines", abc, "2"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = RunTool(args, "/", scratch, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("reflowrun: cannot write the dump: ", 0), 0u) << r.err;
    }
}

// The dump of a view far larger than the memory the process may have beside the file: its head
// arrives, and when the reader stops, so does the dump, killed by SIGPIPE or, with SIGPIPE ignored,
// ending in status 1 at the failed write.
TEST(Reflowrun, StreamsTheDumpOfAViewLargerThanItsMemoryAndStopsWithItsReader) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory counts against a data limit";
#endif
    TempDir files, scratch;
    // 8 MiB at width 1: a view of 24 MiB, whose text is 48 MiB of hex. The process may use the
    // file's memory and one view's length more: the view's text copied whole would not fit
    // beside its hex, a block at a time fits many times.
    const std::string bytes = Letters(std::size_t{8} << 20);
    const std::string file = files.Write("text", bytes);
    const rlim_t limit = static_cast<rlim_t>(bytes.size()) + 3 * static_cast<rlim_t>(bytes.size());
    constexpr std::size_t kHead = 64 << 10;
    const std::string head = ("text " + Hex(bytefold::reference::Chunks(bytes, 1, kHead / 6))).substr(0, kHead);
    for (const bool ignoreSigpipe : {false, true}) {
        SCOPED_TRACE(ignoreSigpipe ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);  // the read end must not stay open in the child
        ChildSetup setup;
        setup.outFd = pipeFds[1];
        setup.errPath = scratch / "stderr";
        setup.ignoreSigpipe = ignoreSigpipe;
        setup.dataLimit = limit;
        const bytefold::testutil::Watchdog watchdog(60, "the dump through a pipe");
        const pid_t pid = StartTool({"--dump", file, "1"}, setup);
        ::close(pipeFds[1]);
        std::string got;
        char buffer[8192];
        while (got.size() < kHead) {
            const ssize_t n = ::read(pipeFds[0], buffer, std::min(sizeof buffer, kHead - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string err = bytefold::testutil::ReadWholeFile(setup.errPath);
        EXPECT_EQ(Difference(got, head), "") << err;
        if (ignoreSigpipe) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
            EXPECT_EQ(err.rfind("reflowrun: cannot write the dump: ", 0), 0u) << err;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status << ": " << err;
        }
    }
}

// --window runs the click in the real window, offscreen: the same text and colours as without it,
// a picture of the window, and with --time the click's own seconds.
TEST(Reflowrun, WindowFormGivesTheSameResultAndAPicture) {
    if (!REFLOWRUN_HAS_WINDOW) GTEST_SKIP() << "built without the window";
    TempDir files, scratch;
    const std::string file = files.Write("mixed.txt", "AB\r\n\xA4\xA4\xA4\xE5 text\n\xFF tail");
    const std::string png = files / "window.png";
    const Result plain = RunTool({"--dump", file, "3"}, "/", scratch);
    const Result window = RunTool({"--dump", "--time", "--window", png, file, "3"}, "/", scratch);
    EXPECT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(window.out, plain.out);
    EXPECT_NE(window.err.find("seconds "), std::string::npos) << window.err;
    EXPECT_EQ(bytefold::testutil::ReadWholeFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A file dialog gives a full path: a relative name is taken from the working folder, and the
// error names the file in full.
TEST(Reflowrun, NamesARelativeFileInFull) {
    TempDir files, scratch;
    files.Write("abc.txt", "ABC");
    EXPECT_EQ(RunTool({"--dump", "abc.txt", "3"}, files.Path(), scratch).out, "text 414243\ncolour 0 2 000000ff\n");
    EXPECT_EQ(RunTool({"--dump", "gone.txt", "3"}, files.Path(), scratch).out, Str("error EFOpenError Cannot open file ", files / "gone.txt", "\ntext\n"));
}

TEST(Reflowrun, RejectsBadArgumentsWithAUsageLineAndStatusTwo) {
    TempDir files, scratch;
    const std::string abc = files.Write("abc.txt", "ABC");
    const std::vector<std::vector<std::string>> rows = {
        {},
        {abc},
        {"--dump"},
        {"--dump", abc},
        {abc, "2", "extra"},
        {"--columns"},
        {"--columns", "3", abc},
        {"--columns", "0", abc, "2"},
        {"--columns", "-3", abc, "2"},
        {"--columns", "x", abc, "2"},
        {"--columns", "3x", abc, "2"},
        {"--columns", "", abc, "2"},
        // the window form: a picture to write, and no view width of its own
        {"--window"},
        {"--window", abc, "2"},
        {"--window", "", abc, "2"},
        {"--columns", "3", "--window", "x.png", abc, "2"},
        {"--window", "x.png", "--columns", "3", abc, "2"},
    };
    for (const auto& args : rows) {
        std::string trace;
        for (const std::string& a : args) trace += Str('[', a, "] ");
        SCOPED_TRACE(trace);
        const Result r = RunTool(args, "/", scratch);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: reflowrun ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

}  // namespace
