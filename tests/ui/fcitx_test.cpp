// A real input method: fcitx5 with Chewing, on the X server and session bus this program is run
// with (xvfb-run and dbus-run-session, as CTest runs it), typing into Form1's view through Qt's
// fcitx5 module as a user's keys do (xdotool). The pre-edit must be drawn before the commit and
// held by no byte of the document; Enter commits it as Big5.
//
// Exit status 77, with a line saying why, where the machine lacks fcitx5, Chewing, Qt's fcitx5
// module, xdotool, a display or a session bus, or where fcitx5 does not start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "forms/Forms.h"
#include "tests/ui/TestWindow.h"

extern char** environ;

namespace bytefold::uitest {
namespace {

pid_t Spawn(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int RunToEnd(const std::vector<std::string>& command) {
    const pid_t pid = Spawn(command);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for `done`, the window's events running meanwhile; false when the patience ran out.
bool WaitFor(const std::function<bool()>& done) {
    for (const QDeadlineTimer deadline(kPatienceMs); !done();) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Keys pressed on the X server, as a keyboard would, while this program's events run.
void Press(const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"xdotool", "key", "--delay", "60"};
    command.insert(command.end(), keys.begin(), keys.end());
    const pid_t pid = Spawn(command);
    ASSERT_GT(pid, 0) << "xdotool did not start";
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << "xdotool did not end";
}

class Chewing : public Form1Test {};

TEST_F(Chewing, KeysShowTheirPreeditAndEnterCommitsItAsBig5) {
    RichView& view = Form1->RichEdit1->View();
    view.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return view.hasFocus(); }));
    // fcitx5 starts inactive (the keyboard layout); Chewing is switched on for the focused field.
    ASSERT_TRUE(WaitFor([] { return RunToEnd({"fcitx5-remote", "-o"}) == 0 && RunToEnd({"sh", "-c", "test \"$(fcitx5-remote)\" = 2"}) == 0; }))
        << "fcitx5 did not take the focused field";
    const QImage before = view.grab().toImage();

    Press({"s", "u", "3", "c", "l", "3"});  // ㄋㄧˇ ㄏㄠˇ
    ASSERT_TRUE(WaitFor([&] { return view.PreeditText() == QString::fromUtf8("你好"); }))
        << "the pre-edit is \"" << view.PreeditText().toStdString() << "\"";
    EXPECT_EQ(view.Document().Length(), 0) << "the pre-edit reached the document";
    EXPECT_FALSE(view.Document().CanUndo());
    EXPECT_TRUE(WaitFor([&] { return view.grab().toImage() != before; })) << "the pre-edit is not drawn";
    CheckDocument();

    Press({"Return"});
    ASSERT_TRUE(WaitFor([&] { return view.Document().Length() == 4; })) << "nothing committed";
    EXPECT_EQ(view.Document().Text(), "\xA7\x41\xA6\x6E");
    EXPECT_TRUE(view.PreeditText().isEmpty());
    EXPECT_TRUE(view.Document().Undo());
    EXPECT_EQ(view.Document().Length(), 0);
}

// What is missing for the test, or empty.
std::string Missing() {
    if (!getenv("DISPLAY")) return "a display (run under xvfb-run)";
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) return "a session bus (run under dbus-run-session)";
    for (const char* tool : {"fcitx5", "fcitx5-remote", "xdotool"}) {
        if (RunToEnd({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}) != 0) return std::string(tool) + " (its Debian package)";
    }
    if (!std::filesystem::exists("/usr/share/fcitx5/inputmethod/chewing.conf")) return "Chewing for fcitx5 (fcitx5-chewing)";
    const std::filesystem::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    if (!std::filesystem::exists(plugins / "platforminputcontexts/libfcitx5platforminputcontextplugin.so")) {
        return "Qt 6's fcitx5 module (fcitx5-frontend-qt6)";
    }
    return {};
}

// fcitx5's settings in the test's own HOME: one group, the keyboard and Chewing.
void WriteProfile(const std::filesystem::path& config) {
    std::filesystem::create_directories(config / "fcitx5");
    std::ofstream(config / "fcitx5/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=chewing\n\n"
                                                "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                                "[Groups/0/Items/1]\nName=chewing\nLayout=\n\n"
                                                "[GroupOrder]\n0=Default\n";
}

}  // namespace
}  // namespace bytefold::uitest

int main(int argc, char** argv) {
    using namespace bytefold;
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt's own paths first: the module list below needs no application.
    if (const std::string missing = uitest::Missing(); !missing.empty()) {
        std::printf("SKIPPED: fcitx5 test needs %s\n", missing.c_str());
        return 77;
    }
    testutil::TempDir home;
    const std::filesystem::path root(home.Path());
    uitest::WriteProfile(root / ".config");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
    setenv("QT_IM_MODULE", "fcitx", 1);
    setenv("XMODIFIERS", "@im=fcitx", 1);
    // Only what this test needs: no clipboard watcher, tray icon or notifications of its own.
    // Its log goes to a file, shown when a test fails.
    const std::string log = (root / "fcitx5.log").string();
    const pid_t fcitx = uitest::Spawn({"sh", "-c",
                                       "exec fcitx5 --disable=clipboard,notificationitem,notifications,kimpanel,wayland,waylandim,xim,"
                                       "ibusfrontend,fcitx4frontend >'" + log + "' 2>&1"});
    // Before the application exists: fcitx5's group named on the bus is the sign that it is up.
    bool up = false;
    for (const QDeadlineTimer deadline(uitest::kPatienceMs); fcitx > 0 && !up && !deadline.hasExpired();) {
        up = uitest::RunToEnd({"sh", "-c", "fcitx5-remote -q 2>/dev/null | grep -q Default"}) == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::printf("SKIPPED: fcitx5 did not start on this display and bus; its log:\n%s\n", testutil::ReadWholeFile(log).c_str());
        if (fcitx > 0) kill(fcitx, SIGTERM);
        return 77;
    }
    int status = 0;
    {
        TApplicationScope application;
        Application->Initialize();
        status = RUN_ALL_TESTS();
    }
    kill(fcitx, SIGTERM);
    waitpid(fcitx, nullptr, 0);
    if (status != 0) std::printf("fcitx5's log:\n%s\n", testutil::ReadWholeFile(log).c_str());
    return status;
}
