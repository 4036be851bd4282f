// Real input methods with Chewing, fcitx5 or IBus (the first argument: fcitx or ibus), on the X
// server and session bus this program is run with (xvfb-run and dbus-run-session, as CTest runs
// it), typing into Form1's view through Qt's module for it as a user's keys do (xdotool). The
// pre-edit must be drawn before the commit and held by no byte of the document; Enter commits it
// as Big5.
//
// Exit status 77, with a line saying why, where the machine lacks the input method, its Chewing,
// Qt's module for it, xdotool, a display or a session bus, or where the input method does not start.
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

// What differs between the two: how each is started, asked whether it is up, and switched to
// Chewing for the focused field.
struct Method {
    const char* name;        // QT_IM_MODULE's
    const char* start;       // a shell command, its log to be appended
    const char* up;          // a shell command that succeeds once the daemon answers
    const char* chewing;     // one that switches the focused field to Chewing and succeeds when it is
    const char* engine;      // Chewing's file for it
    const char* qtModule;    // Qt's module for it, under the plugins' folder
    const char* packages;    // what to install
};
const Method kMethods[] = {
    {"fcitx",
     "exec fcitx5 --disable=clipboard,notificationitem,notifications,kimpanel,wayland,waylandim,xim,ibusfrontend,fcitx4frontend",
     // Whether it owns its name, asked so that the bus does not start another fcitx5 (its service
     // file would, with the user's own settings) for a question that comes before ours has it.
     "dbus-send --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
     "string:org.fcitx.Fcitx5 2>/dev/null | grep -q 'boolean true'",
     "fcitx5-remote -o && test \"$(fcitx5-remote)\" = 2",
     "/usr/share/fcitx5/inputmethod/chewing.conf", "platforminputcontexts/libfcitx5platforminputcontextplugin.so",
     "fcitx5, fcitx5-chewing and fcitx5-frontend-qt6"},
    {"ibus", "exec ibus-daemon --replace --xim=false --panel=disable --config=/usr/libexec/ibus-memconf",
     "ibus list-engine 2>/dev/null | grep -q chewing", "ibus engine chewing && test \"$(ibus engine)\" = chewing",
     "/usr/share/ibus/component/chewing.xml", "platforminputcontexts/libibusplatforminputcontextplugin.so", "ibus and ibus-chewing"},
};
const Method* method = nullptr;  // the one this run types with

class Chewing : public Form1Test {};

TEST_F(Chewing, KeysShowTheirPreeditAndEnterCommitsItAsBig5) {
    RichView& view = Form1->RichEdit1->View();
    view.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return view.hasFocus(); }));
    // The input method starts with the keyboard alone; Chewing is switched on for the focused field.
    ASSERT_TRUE(WaitFor([] { return RunToEnd({"sh", "-c", method->chewing}) == 0; })) << method->name << " did not take the focused field";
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
    const std::string daemon = std::string(method->name) == "fcitx" ? "fcitx5" : "ibus-daemon";
    for (const std::string& tool : {daemon, std::string("xdotool")}) {
        if (RunToEnd({"sh", "-c", "command -v " + tool + " >/dev/null"}) != 0) return tool + " (" + method->packages + ", xdotool)";
    }
    if (!std::filesystem::exists(method->engine)) return std::string("Chewing for ") + method->name + " (" + method->packages + ")";
    const std::filesystem::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    if (!std::filesystem::exists(plugins / method->qtModule)) return std::string("Qt 6's module for ") + method->name;
    return {};
}

// fcitx5's settings in the test's own HOME: one group, the keyboard and Chewing (IBus is told at run time).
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
    for (const uitest::Method& m : uitest::kMethods) {
        if (argc > 1 && std::string(argv[1]) == m.name) uitest::method = &m;
    }
    if (!uitest::method) {
        std::fprintf(stderr, "usage: %s fcitx|ibus [GoogleTest options]\n", argv[0]);
        return 2;
    }
    const char* name = uitest::method->name;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (const std::string missing = uitest::Missing(); !missing.empty()) {
        std::printf("SKIPPED: the %s test needs %s\n", name, missing.c_str());
        return 77;
    }
    testutil::TempDir home;
    const std::filesystem::path root(home.Path());
    uitest::WriteProfile(root / ".config");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
    setenv("QT_IM_MODULE", name, 1);
    setenv("XMODIFIERS", (std::string("@im=") + name).c_str(), 1);
    // Its log goes to a file, shown when a test fails.
    const std::string log = (root / "im.log").string();
    const pid_t daemon = uitest::Spawn({"sh", "-c", std::string(uitest::method->start) + " >'" + log + "' 2>&1"});
    // Before the application exists: the daemon answering on the bus is the sign that it is up.
    bool up = false;
    for (const QDeadlineTimer deadline(uitest::kPatienceMs); daemon > 0 && !up && !deadline.hasExpired();) {
        up = uitest::RunToEnd({"sh", "-c", uitest::method->up}) == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::printf("SKIPPED: %s did not start on this display and bus; its log:\n%s\n", name, testutil::ReadWholeFile(log).c_str());
        if (daemon > 0) kill(daemon, SIGTERM);
        return 77;
    }
    int status = 0;
    {
        TApplicationScope application;
        Application->Initialize();
        status = RUN_ALL_TESTS();
    }
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    if (status != 0) std::printf("%s's log:\n%s\n", name, testutil::ReadWholeFile(log).c_str());
    return status;
}
