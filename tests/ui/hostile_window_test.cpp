// Hostile files picked in the real window: each click ends in its error box with the view empty,
// nothing blocks, and the next click does the job. (A folder cannot be picked here: the dialog
// opens it instead. Races during the read and unreadable files need a second process or user and
// are held to their errors without the window.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Watchdog.h"
#include "TestWindow.h"

namespace bytefold {
namespace {

using uitest::Form1Test;
using testutil::FileHolder;
using testutil::TempDir;

class HostileClick : public Form1Test {
protected:
    // Clicks, answers the dialog with `path`, runs `afterPick` between the dialog and the load, and
    // reads and closes the error box.
    std::optional<driver::MessageBoxContent> ClickOn(const std::string& path, std::function<void()> afterPick) {
        std::optional<driver::MessageBoxContent> box;
        driver::Soon([&box] {
            box = driver::ReadAndCloseMessageBox();
            return box.has_value();
        });
        const QString typed = QString::fromStdString(path);
        driver::Soon([typed, afterPick] {
            if (!driver::AnswerFileDialog(typed)) return false;
            if (afterPick) afterPick();  // the dialog has its answer; the load comes after this
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();
        CheckDocument();
        return box;
    }
};

TEST_F(HostileClick, EachEndsInItsErrorBoxAndTheNextClickWorks) {
    TempDir dir;
    const std::string openError = "Cannot open file ";
    struct Row {
        const char* what;
        std::function<std::string()> make;
        std::string message;  // empty: the open error naming the path
        std::function<void(const std::string&)> afterPick;
    };
    std::unique_ptr<FileHolder> writer;  // another process holds the file open for writing
    const std::vector<Row> rows = {
        {"a FIFO with no writer",
         [&] {
             const std::string path = dir / "fifo";
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             return path;
         },
         {}, {}},
        {"a Unix socket", [&] { return dir.ListeningSocket("socket"); }, {}, {}},
        {"/dev/zero", [] { return std::string("/dev/zero"); }, {}, {}},
        {"/dev/urandom", [] { return std::string("/dev/urandom"); }, {}, {}},
        {"a symbolic link loop",
         [&] {
             EXPECT_EQ(::symlink((dir / "loop-b").c_str(), (dir / "loop-a").c_str()), 0);
             EXPECT_EQ(::symlink((dir / "loop-a").c_str(), (dir / "loop-b").c_str()), 0);
             return dir / "loop-a";
         },
         {}, {}},
        {"a typed name that does not exist", [&] { return dir / "typed.txt"; }, {}, {}},
        {"a typed name in a folder that does not exist", [&] { return dir / "no-such-folder/typed.txt"; }, {}, {}},
        {"a file deleted between the dialog and the load", [&] { return dir.Write("deleted.txt", "ABC"); }, {},
         [](const std::string& path) { EXPECT_EQ(::unlink(path.c_str()), 0); }},
        {"a file another process holds open for writing",
         [&] {
             const std::string path = dir.Write("busy.txt", "ABC");
             writer = std::make_unique<FileHolder>(path, O_WRONLY);
             EXPECT_TRUE(writer->Opened());
             return path;
         },
         {}, {}},
        {"a sparse file of 2 GiB", [&] { return dir.Sparse("sparse.bin", std::int64_t{1} << 31); },
         "Out of memory while expanding memory stream.", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.make();
        Form1->Edit1->SetText("2");
        {
            testutil::Watchdog watchdog(60, "a click on a hostile file");
            const auto box = ClickOn(path, row.afterPick ? std::function<void()>([&] { row.afterPick(path); }) : std::function<void()>());
            ASSERT_TRUE(box) << "no error box";
            EXPECT_EQ(box->text.toStdString(), row.message.empty() ? openError + path + "." : row.message);
            EXPECT_EQ(box->icon, QMessageBox::Critical);
            EXPECT_EQ(ViewText(), "");
        }
        writer.reset();
        // The window goes on: the next click does the job.
        Click(dir.Write("ok.txt", "ABC"));
        EXPECT_EQ(ViewText(), "AB\r\nC\r\n");
    }
}

}  // namespace
}  // namespace bytefold
