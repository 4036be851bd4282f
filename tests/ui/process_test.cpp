// The real executable as a person runs it: started with arguments it must ignore, its window shown
// on a virtual X server (Xvfb, so no display is needed), then closed the way a window manager's
// close button does it (WM_DELETE_WINDOW); the program must end with exit status 0.
// BYTEFOLD_EXECUTABLE names another copy of the program to run instead of the build's (the
// package's test runs it on the copy unpacked from the package).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "view/XcbAtom.h"

namespace {

using bytefold::InternAtom;
using bytefold::SendClientMessage;

using Clock = std::chrono::steady_clock;
// Only a bound against hanging forever: the test never judges how fast anything is.
constexpr auto kPatience = std::chrono::seconds(60);

// The child's own copies of the arguments and settings: exec and putenv take them writable.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (auto& e : env) putenv(e.data());
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        if (keepFd < 0) dup2(devnull, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::optional<int> WaitExit(pid_t pid) {
    const auto deadline = Clock::now() + kPatience;
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

class VirtualDisplay {
public:
    VirtualDisplay() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The mapped top-level window whose title is `title`, or 0.
xcb_window_t FindWindow(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (!viewable) continue;
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (p && std::string(static_cast<const char*>(xcb_get_property_value(p)), static_cast<std::size_t>(xcb_get_property_value_length(p))) == title) {
            found = children[i];
        }
        free(p);
    }
    free(tree);
    return found;
}

std::string Executable() {
    const char* other = std::getenv("BYTEFOLD_EXECUTABLE");
    return other && *other ? other : BYTEFOLD_PATH;
}

// How the window goes: closed as a window manager's close button does it (WM_DELETE_WINDOW), or
// destroyed by another client (what `xdotool windowclose` does).
enum class Ending { Closed, Destroyed };

// Starts the program with these arguments and settings, waits for Form1, checks its size, ends
// its window and returns the exit status (nothing when it did not end).
std::optional<int> RunAndClose(const VirtualDisplay& display, std::vector<std::string> args, std::vector<std::string> env,
                               Ending ending = Ending::Closed) {
    env.push_back("DISPLAY=" + display.Name());
    env.push_back("QT_QPA_PLATFORM=xcb");
    const pid_t program = Spawn(std::move(args), std::move(env));
    EXPECT_GT(program, 0);
    if (program <= 0) return std::nullopt;

    xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
    EXPECT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t window = 0;
    for (const auto deadline = Clock::now() + kPatience; !window && Clock::now() < deadline;) {
        window = FindWindow(c, root, "Form1");
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!window) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        xcb_disconnect(c);
        ADD_FAILURE() << "Form1 never appeared";
        return std::nullopt;
    }

    // Its size is the description's, frame included (no window manager here: no frame).
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
        EXPECT_EQ(g->width, 696);
        EXPECT_EQ(g->height, 480);
        free(g);
    }

    if (ending == Ending::Destroyed) {
        xcb_destroy_window(c, window);
    } else {
        SendClientMessage(c, window, InternAtom(c, "WM_PROTOCOLS"), {InternAtom(c, "WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
    }
    xcb_flush(c);

    const std::optional<int> status = WaitExit(program);
    xcb_disconnect(c);
    return status;
}

TEST(Program, ShowsForm1IgnoresItsArgumentsAndExitsWithZeroWhenItsWindowIsClosed) {
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb here";
    // Were these arguments to reach Qt, the unknown platform would stop the program at once.
    const std::optional<int> status = RunAndClose(display, {Executable(), "-platform", "no-such-platform", "--help", "file.txt"}, {});
    ASSERT_TRUE(status) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0);
}

// Another client destroying the window ends the program as closing it does: it must not go on
// running with no window.
TEST(Program, EndsWithZeroWhenAnotherClientDestroysItsWindow) {
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb here";
    const std::optional<int> status = RunAndClose(display, {Executable()}, {}, Ending::Destroyed);
    ASSERT_TRUE(status) << "the program went on after its window was destroyed";
    EXPECT_EQ(*status, 0);
}

// The processes running this command line's program, by the name the kernel knows them by.
std::vector<pid_t> ProcessesNamed(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name) found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// With no session bus the program starts none: libdbus would launch one for it (dbus-launch
// --autolaunch, where dbus-x11 is installed), writing under HOME and leaving a bus daemon running
// after the program ends. Screen-reader support then goes without the session bus.
TEST(Program, WithoutASessionBusStartsNoneAndWritesNothing) {
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb here";
    char home[] = "/tmp/bytefold-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::vector<pid_t> launchersBefore = ProcessesNamed("dbus-launch");
    // "NAME" alone takes the variable out of the child's environment.
    const std::optional<int> status =
        RunAndClose(display, {Executable()}, {"DBUS_SESSION_BUS_ADDRESS", std::string("HOME=") + home, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(status) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "written under HOME: " << left.front();
    std::filesystem::remove_all(home);
    for (const pid_t launcher : ProcessesNamed("dbus-launch")) {
        if (std::find(launchersBefore.begin(), launchersBefore.end(), launcher) != launchersBefore.end()) continue;
        ADD_FAILURE() << "a bus launcher outlives the program: " << launcher;
        kill(launcher, SIGTERM);
    }
}

}  // namespace
