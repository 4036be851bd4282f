// reflowrun as a program: its dump format, its exit status, its usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using bytefold::testutil::Str;
using bytefold::testutil::TempDir;

struct Result {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

Result RunTool(const std::vector<std::string>& args, const std::string& cwd, const TempDir& scratch) {
    const std::string outPath = scratch / "stdout";
    const std::string errPath = scratch / "stderr";
    std::vector<char*> argv;
    std::string program = REFLOWRUN_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = bytefold::testutil::ReadWholeFile(outPath);
    r.err = bytefold::testutil::ReadWholeFile(errPath);
    return r;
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
