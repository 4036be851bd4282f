// The last guard alone, in the window: a file on a FUSE mount mapped as the program mapped every
// file before it kept FUSE out (this test program maps every filesystem), cut short behind the
// mount while it is shown and copied to the clipboard. The paint that meets its gone pages must not
// end the program: the view is emptied, the clipboard's copy given up, and the box says
// "Stream read error", as for a withdrawal by a writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "core/MappedFile.h"

// This program's own answer, in place of the library's: every file's pages are mapped, FUSE's too,
// so that nothing but the fault handler stands between a gone page and the end of the program.
bool bytefold::MappedFile::LeaseHoldsEveryWriter(int) { return true; }

namespace bytefold::uitest {
namespace {

using testutil::TempDir;

// `back` shown at `mount` by tests/ui/passthrough_fs.py, until destroyed.
class FuseMount {
public:
    FuseMount(const std::string& back, const std::string& mount) : mount_(mount) {
        ::mkdir(back.c_str(), 0700);
        ::mkdir(mount.c_str(), 0700);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no /dev/fuse here";
            return;
        }
        server_ = ::fork();
        if (server_ == 0) {
            // Should this program die (of the very signal it tests for), the server unmounts and
            // ends too, and holds no output of the test open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = ::open("/dev/null", O_RDWR);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execl("/usr/bin/python3", "python3", PASSTHROUGH_FS, back.c_str(), mount.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        QElapsedTimer waited;
        waited.start();
        bool up = false;  // mounted, or the server ended
        while (!(up = Mounted() || ::waitpid(server_, &status, WNOHANG) == server_) && waited.elapsed() < kPatienceMs) ::usleep(20000);
        if (!Mounted()) {
            why_ = up ? "the FUSE mount failed (python3-fusepy missing, or mounting not allowed)" : "the FUSE mount never came";
            if (::waitpid(server_, &status, WNOHANG) == 0) ::kill(server_, SIGKILL);
            ::waitpid(server_, &status, 0);
            server_ = -1;
        }
    }
    ~FuseMount() {
        if (server_ <= 0) return;
        if (testutil::RunProgram({"fusermount", "-u", mount_}) != 0) testutil::RunProgram({"umount", "-l", mount_});
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Empty when mounted; else why not.
    const std::string& WhyNot() const { return why_; }

private:
    bool Mounted() const {
        struct stat here {}, above {};
        return ::stat(mount_.c_str(), &here) == 0 && ::stat((mount_ + "/..").c_str(), &above) == 0 && here.st_dev != above.st_dev;
    }

    std::string mount_;
    pid_t server_ = -1;
    std::string why_;
};

void Press(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&Form1->RichEdit1->View(), &press);
}

TEST_F(Form1Test, AMappedFileCutShortBehindAFuseMountEmptiesTheViewWithAWordAndNoSignal) {
    struct Row {
        const char* what;
        off_t cutTo;
    };
    const std::vector<Row> rows = {{"cut to nothing", 0}, {"cut inside its ninth page", 8 * 4096 + 100}};
    // Several pages, so that the end the view scrolls to lies past the cut.
    std::string bytes(20 * 4096 + 7, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    TempDir dir;
    const FuseMount fuse(dir / "back", dir / "mnt");
    if (!fuse.WhyNot().empty()) GTEST_SKIP() << "no FUSE mount here: " << fuse.WhyNot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = std::string("shown-") + std::to_string(row.cutTo) + ".txt";
        dir.Write("back/" + name, bytes);
        std::vector<std::string> errors;
        Application->OnException = [&errors](const Exception& e) { errors.push_back(e.Message()); };
        Form1->Edit1->SetText("100");
        Click(dir / ("mnt/" + name));
        ASSERT_EQ(ViewText().size(), bytes.size() + 2 * (bytes.size() / 100 + 1)) << "the file was not shown";
        Form1->RichEdit1->View().setFocus();
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_C, Qt::ControlModifier);
        ASSERT_FALSE(QGuiApplication::clipboard()->text().isEmpty());

        ASSERT_EQ(::truncate((dir / ("back/" + name)).c_str(), row.cutTo), 0);
        struct stat seen {};
        ASSERT_EQ(::stat((dir / ("mnt/" + name)).c_str(), &seen), 0);
        ASSERT_EQ(seen.st_size, row.cutTo) << "the mount did not see the file cut short";
        Press(Qt::Key_End, Qt::ControlModifier);
        (void)RenderView();  // reads the pages at the end, which are gone
        ASSERT_TRUE(ProcessEventsUntil([&errors] { return !errors.empty(); })) << "no word came of the gone pages";
        EXPECT_EQ(errors, std::vector<std::string>{"Stream read error"});
        EXPECT_EQ(ViewText(), "");
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << "the copy of the gone pages was kept";
        Application->OnException = nullptr;
        CheckDocument();
    }
}

}  // namespace
}  // namespace bytefold::uitest
