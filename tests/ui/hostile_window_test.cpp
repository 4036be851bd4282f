// Hostile files picked in the real window: each click ends in its error box with the view empty,
// nothing blocks, and the next click does the job. (Races during the read and unreadable files
// need a second process or user and are held to their errors without the window.)
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "HostileFiles.h"
#include "Watchdog.h"
#include "TestWindow.h"

namespace bytefold {
namespace {

using uitest::Form1Test;
using testutil::TempDir;

class HostileClick : public Form1Test {
protected:
    // Clicks, answers the dialog with `path`, runs `afterPick` between the dialog and the load, and
    // reads and closes the error box.
    std::optional<driver::MessageBoxContent> ClickOn(const std::string& path, std::function<void()> afterPick) {
        std::optional<driver::MessageBoxContent> box;
        driver::ReadAndCloseMessageBoxSoon(box);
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

// Every hostile file the dialog can answer with, the between-pick-and-load ones acted on after
// the dialog has its answer: its error box, whose text ends the message with a period, and an
// empty view; then a good run, on the same file where the refusal lasts only while another
// process writes it.
TEST_F(HostileClick, EachEndsInItsErrorBoxAndTheNextClickWorks) {
    TempDir dir;
    for (const testutil::HostileFile& file : testutil::HostileFiles()) {
        if (!(file.layers & testutil::kWindowLayer)) continue;
        SCOPED_TRACE(file.what);
        testutil::HostileScene scene(dir);
        const std::string path = file.make(scene);
        Form1->Edit1->SetText("2");
        {
            testutil::Watchdog watchdog(60, "a click on a hostile file");
            const auto box = ClickOn(path, file.afterPick ? std::function<void()>([&] { file.afterPick(path); }) : std::function<void()>());
            ASSERT_TRUE(box) << "no error box";
            EXPECT_EQ(box->text.toStdString(), file.ErrorFor(path).message + ".");
            EXPECT_EQ(box->icon, QMessageBox::Critical);
            EXPECT_EQ(ViewText(), "");
        }
        scene.End();
        // The window goes on: the next click does the job.
        Click(file.loadsOnceOver ? path : dir.Write("ok.txt", "ABC"));
        EXPECT_EQ(ViewText(), "AB\r\nC\r\n");
    }
}

}  // namespace
}  // namespace bytefold
