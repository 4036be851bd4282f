// The program under a memory cgroup of the test's own, smaller than what it is asked to hold: a
// copied open, the copy a writer's truncation asks for, and a paste from xclip each end in the
// error box with nothing half done, where memory taken regardless would have the kernel kill the
// program without a word. Each case's form runs in a child process of this program
// (InsideTheLimit.*, which runs nowhere else), put in the group before it starts; the parent
// (MemoryLimit.*) makes the group, plays the other program, and checks that the child ended well
// and that the group's out-of-memory kill count stayed as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestTuning.h"
#include "TestWindow.h"
#include "core/MemoryStream.h"

namespace bytefold::uitest {
namespace {

using testutil::TempDir;

constexpr Pos kMiB = Pos{1} << 20;
// The group's limit, and what each case is asked to hold: a little more than the limit, so that
// taking it regardless is a kill, and small enough for any machine that runs the tests.
constexpr Pos kLimit = 128 * kMiB;
constexpr Pos kTooBig = 160 * kMiB;

// What the parent tells the child.
constexpr const char* kFileVariable = "BYTEFOLD_LIMIT_FILE";
constexpr const char* kReadyVariable = "BYTEFOLD_LIMIT_READY_FD";

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// The process's own group in a hierarchy, from /proc/self/cgroup ("0::/path" for v2).
std::string OwnGroup(bool v2) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? controllers.empty() : ("," + controllers + ",").find(",memory,") != std::string::npos) return line.substr(second + 1);
    }
    return "/";
}

// A memory cgroup of the test's own, with a limit and no swap, under the test's own group or the
// hierarchy's root, in whichever of v2 and v1 lets one be made; removed at the end.
class MemoryGroup {
public:
    // Null, with the reason in `why`, where none can be made.
    static std::unique_ptr<MemoryGroup> Make(Pos limit, std::string& why) {
        struct Hierarchy {
            const char* mount;
            bool v2;
        };
        const Hierarchy hierarchies[] = {{"/sys/fs/cgroup", true}, {"/sys/fs/cgroup/unified", true}, {"/sys/fs/cgroup/memory", false}};
        const std::string name = "/bytefold-memory-test-" + std::to_string(::getpid());
        for (const Hierarchy& h : hierarchies) {
            const std::string probe = std::string(h.mount) + (h.v2 ? "/cgroup.controllers" : "/memory.limit_in_bytes");
            if (::access(probe.c_str(), R_OK) != 0) continue;
            std::string own = OwnGroup(h.v2);
            if (own == "/") own.clear();
            for (const std::string& parent : {std::string(h.mount) + own, std::string(h.mount)}) {
                const std::string dir = parent + name;
                if (::mkdir(dir.c_str(), 0755) != 0) {
                    why += dir + ": " + std::strerror(errno) + "; ";
                    continue;
                }
                auto group = std::unique_ptr<MemoryGroup>(new MemoryGroup(dir, h.v2));
                const std::string limitFile = dir + (h.v2 ? "/memory.max" : "/memory.limit_in_bytes");
                if (WriteText(limitFile, std::to_string(limit))) {
                    // Without swap, memory taken past the limit is a kill, never a slow success.
                    WriteText(dir + (h.v2 ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes"), h.v2 ? "0" : std::to_string(limit));
                    return group;
                }
                why += limitFile + " cannot be written (no memory controller there); ";
            }
        }
        if (why.empty()) why = "no cgroup hierarchy with the memory controller is mounted";
        return nullptr;
    }
    ~MemoryGroup() {
        // A group is removed once its last process has gone, which the kernel notes a little after
        // the parent has reaped it.
        for (const auto give = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
             ::rmdir(dir_.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < give;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    // How many of the group's processes the kernel has killed for want of memory.
    long OomKills() const {
        const std::optional<std::string> text = ReadText(dir_ + (v2_ ? "/memory.events" : "/memory.oom_control"));
        const std::size_t at = text ? text->find("oom_kill ") : std::string::npos;
        return at == std::string::npos ? -1 : std::atol(text->c_str() + at + 9);
    }

    // Runs the case `name` of InsideTheLimit in a child of this program inside the group; its
    // output, should it fail, comes with the failure. `during`, if any, is what the parent does
    // once the child says so (a byte on a pipe whose end it is given).
    void RunChild(const std::string& name, const std::string& file, const std::function<void()>& during = {}) {
        const long killsBefore = OomKills();
        ASSERT_GE(killsBefore, 0) << "the group's kill count cannot be read";
        TempDir logs;
        const std::string log = logs / "child.log";
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
            if (!WriteText(dir_ + "/cgroup.procs", "0")) ::_exit(125);
            ::setenv(kFileVariable, file.c_str(), 1);
            ::setenv(kReadyVariable, std::to_string(::dup(ready[1])).c_str(), 1);
            const std::string filter = "--gtest_filter=InsideTheLimit." + name;
            ::execl("/proc/self/exe", "memory_limit_test", filter.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        if (during) {
            pollfd heard{ready[0], POLLIN, 0};
            char byte = 0;
            if (::poll(&heard, 1, kPatienceMs) == 1 && ::read(ready[0], &byte, 1) == 1) {
                during();
            } else {
                ADD_FAILURE() << "the child never said it was ready";
            }
        }
        ::close(ready[0]);
        int status = 0;
        const auto give = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kPatienceMs);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= give) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "the child did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string output = ReadText(log).value_or("");
        EXPECT_FALSE(WIFSIGNALED(status)) << "the program was killed by signal " << WTERMSIG(status) << ":\n" << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program inside the limit:\n" << output;
        EXPECT_EQ(OomKills(), killsBefore) << "the kernel killed a process of the group for want of memory";
    }

private:
    MemoryGroup(std::string dir, bool v2) : dir_(std::move(dir)), v2_(v2) {}
    std::string dir_;
    bool v2_;
};

class MemoryLimit : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        group_ = MemoryGroup::Make(kLimit, why);
        if (!group_) GTEST_SKIP() << "no memory cgroup of the test's own can be made here (it needs root and a memory controller): " << why;
    }
    // A file of `size` bytes of text, no zero byte among them.
    static std::string TextFile(const TempDir& dir, Pos size) {
        const std::string path = dir / "big.txt";
        std::ofstream out(path, std::ios::binary);
        const std::string line(1 << 20, 'x');
        for (Pos at = 0; at < size; at += static_cast<Pos>(line.size())) out.write(line.data(), static_cast<std::streamsize>(line.size()));
        return path;
    }
    std::unique_ptr<MemoryGroup> group_;
};

// A file that has to be copied (as one without a lease is) and is bigger than the group's limit.
TEST_F(MemoryLimit, ACopiedOpenBiggerThanTheLimitEndsInTheMemoryError) {
    TempDir dir;
    group_->RunChild("CopiedOpen", TextFile(dir, kTooBig));
}

// A shown file, mapped under its lease, truncated by a writer: its copy does not fit the limit.
TEST_F(MemoryLimit, AWritersCopyBiggerThanTheLimitIsGivenUpForAWithdrawal) {
    TempDir dir;
    const std::string path = TextFile(dir, kTooBig);
    group_->RunChild("LeaseBreak", path, [&path] {
        // Waits for the program to let go of its lease, as any writer does.
        const std::string line = "sh -c ': > \"$0\"' '" + path + "'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    });
}

// Whether a program other than this one holds the clipboard.
bool ClipboardOwned(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        xcb_get_selection_owner_reply_t* owner = atom ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr) : nullptr;
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// xclip offers a text bigger than the limit; the paste reads it a block at a time.
TEST_F(MemoryLimit, APasteBiggerThanTheLimitEndsInTheMemoryErrorWithNothingPasted) {
    const char* display = std::getenv("DISPLAY");
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display) GTEST_SKIP() << "needs X11 (memory_limit_on_x11 runs it on Xvfb)";
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xclip";
    TempDir dir;
    const std::string text = TextFile(dir, kTooBig);
    // xclip stays outside the group: only the program pasting is held to the limit.
    const pid_t xclip = ::fork();
    ASSERT_GE(xclip, 0);
    if (xclip == 0) {
        const int in = ::open(text.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        ::execl("/usr/bin/xclip", "xclip", "-quiet", "-i", "-selection", "clipboard", nullptr);
        ::_exit(127);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{xclip};
    const auto give = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!ClipboardOwned(display) && std::chrono::steady_clock::now() < give) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ClipboardOwned(display)) << "xclip never took the clipboard";
    group_->RunChild("Paste", text);
}

// ---- inside the group ----

class InsideTheLimit : public Form1Test {
protected:
    void SetUp() override {
        if (!std::getenv(kFileVariable)) GTEST_SKIP() << "runs only inside the memory cgroup that a MemoryLimit test makes";
        Form1Test::SetUp();
    }
    static std::string File() { return std::getenv(kFileVariable); }
    // Tells the parent to act.
    static void Ready() {
        const int fd = std::atoi(std::getenv(kReadyVariable));
        ASSERT_EQ(::write(fd, "!", 1), 1);
        ::close(fd);
    }
    static void Press(int key, Qt::KeyboardModifiers modifiers) {
        QWidget& view = Form1->RichEdit1->View();
        view.setFocus();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &press);
    }
    static Pos ViewLength() { return Form1->RichEdit1->Document().Length(); }
    // The errors that reach the application meanwhile, in place of their boxes.
    std::vector<std::string> errors_;
    void HearErrors() {
        Application->OnException = [this](const Exception& e) { errors_.push_back(e.Message()); };
    }
    void TearDown() override {
        if (Application) Application->OnException = nullptr;
        Form1Test::TearDown();
    }
};

TEST_F(InsideTheLimit, CopiedOpen) {
    testutil::TestTuning().mapFiles.store(false);  // copied, as a file without a lease is
    // A file that fits is still copied and shown...
    TempDir dir;
    const std::string small = dir.Write("small.txt", std::string(8 << 20, 'y'));
    Form1->Edit1->SetText("2000000000");
    Click(small);
    EXPECT_EQ(ViewLength(), Pos{8} << 20);
    // ...and one that does not ends in the box, the view empty as after any file refused.
    const std::optional<driver::MessageBoxContent> box = ClickExpectingBox(File());
    ASSERT_TRUE(box.has_value()) << "no error box";
    EXPECT_EQ(box->text.toStdString(), "Out of memory while expanding memory stream.");  // as the box writes it
    EXPECT_EQ(ViewLength(), 0);
    testutil::TestTuning().mapFiles.store(true);
}

TEST_F(InsideTheLimit, LeaseBreak) {
    Form1->Edit1->SetText("2000000000");
    Click(File());
    ASSERT_EQ(ViewLength(), kTooBig) << "the file was not shown";
    HearErrors();
    Ready();
    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors_.empty(); })) << "no word came of the withdrawn file";
    EXPECT_EQ(errors_, std::vector<std::string>{"Stream read error"});
    EXPECT_EQ(ViewLength(), 0);
}

TEST_F(InsideTheLimit, Paste) {
    Form1->RichEdit1->Document().SetText("<>");
    Form1->RichEdit1->Document().SetSelStart(1);
    HearErrors();
    Press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(errors_, std::vector<std::string>{"Out of memory"});
    EXPECT_EQ(ViewText(), "<>") << "something of the paste stayed";
    // And the view goes on: a key typed lands where the paste would have.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&Form1->RichEdit1->View(), &key);
    EXPECT_EQ(ViewText(), "<a>");
}

}  // namespace
}  // namespace bytefold::uitest
