// A long load in the real window: its progress is shown while the window stays painted, and
// Escape or the box's Cancel button stop it, ending the run as a cancelled dialog does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "core/MemoryStream.h"
#include "ProgressBox.h"
#include "forms/RunProgress.h"

namespace bytefold::uitest {
namespace {

using testutil::SlowLoads;
using testutil::TempDir;

// A one-line file of `mib` MiB: each 8 MiB of it slowed makes the load last.
std::string SlowFile(TempDir& dir, int mib) {
    std::string bytes(static_cast<std::size_t>(mib) << 20, 'a');
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = ' ';
    return dir.Write("slow.txt", bytes);
}

class LoadProgressTest : public Form1Test {
protected:
    // Clicks Button1 on `path` while `during` runs every few milliseconds inside the run, with
    // the run's progress; returns the errors that reached the application.
    std::vector<std::string> ClickWhile(const std::string& path, const std::function<void(RunProgress&)>& during) {
        std::vector<std::string> errors;
        Application->OnException = [&errors](const Exception& e) { errors.push_back(e.Message()); };
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (RunProgress* progress = Application->Progress()) during(*progress);
        });
        watch.start(5);
        Click(path);
        watch.stop();
        Application->OnException = nullptr;
        return errors;
    }
};

// Each way out ends the run at once: an empty view, no box, the busy state over, and a next
// click that runs in full.
TEST_F(LoadProgressTest, EscapeOrCancelStopsALongLoadQuietly) {
    TempDir dir;
    const std::string path = SlowFile(dir, 96);
    struct Row {
        const char* what;
        bool needsBox;  // the way out is on the progress box, shown after half a second
        std::function<bool(RunProgress&)> stop;  // false: not yet, try again
    };
    const std::vector<Row> rows = {
        {"Escape pressed in the window", false,
         [](RunProgress&) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(Form1->RichEdit1->Widget(), &press);
             return true;
         }},
        {"the box's Cancel button clicked", true,
         [](RunProgress& progress) {
             if (auto* button = progress.Box()->findChild<QPushButton*>()) button->click();
             return true;
         }},
        {"Escape typed in the box, active and focused, through the window system", true, EscapeInTheBox},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SlowLoads slow(200000);
        bool stopped = false;
        const std::vector<std::string> errors = ClickWhile(path, [&](RunProgress& progress) {
            if (stopped || (row.needsBox && !progress.Box())) return;
            stopped = row.stop(progress);
        });
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(ViewText(), "");
        EXPECT_EQ(Application->Progress(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Nothing of the stopped runs stays behind: the next one loads the whole file.
    Form1->Edit1->SetText("2147483647");
    EXPECT_TRUE(ClickWhile(path, [](RunProgress&) {}).empty());
    EXPECT_EQ(Form1->RichEdit1->Document().Length(), Pos{96} << 20);
}

// A load that takes longer than half a second shows how far it has got, in a box that counts up
// and leaves once the run is over; keys meanwhile are dropped, as during any run.
TEST_F(LoadProgressTest, ALongLoadShowsItsProgressAndTheWholeFileArrives) {
    TempDir dir;
    const std::string path = SlowFile(dir, 96);
    SlowLoads slow(200000);
    std::vector<int> seen;
    const std::vector<std::string> errors = ClickWhile(path, [&](RunProgress& progress) {
        if (QProgressDialog* box = progress.Box(); box && box->isVisible() && (seen.empty() || seen.back() != box->value())) {
            seen.push_back(box->value());
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QApplication::sendEvent(Form1->RichEdit1->Widget(), &press);
        }
    });
    EXPECT_TRUE(errors.empty());
    ASSERT_FALSE(seen.empty()) << "no progress box came during a load of about a second";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), seen.front());
    // Width 2: every two bytes become a chunk line of four.
    EXPECT_EQ(Form1->RichEdit1->Document().Length(), (Pos{96} << 20) / 2 * 4 + 2);
    EXPECT_EQ(Form1->RichEdit1->Document().TextRange(0, 4), " a\r\n");
    EXPECT_EQ(Application->Progress(), nullptr);
}

}  // namespace
}  // namespace bytefold::uitest
