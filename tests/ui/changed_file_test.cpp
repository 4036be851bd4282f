// A shown file that another program changes: the view keeps what the file held at the click, or,
// where no copy of it can be had, lets go of it, gives up its copy on the clipboard and says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestTuning.h"
#include "TestWindow.h"
#include "core/MappedFile.h"

namespace bytefold::uitest {
namespace {

using testutil::TempDir;

class CopyLimit {
public:
    explicit CopyLimit(Pos bytes) { testutil::TestTuning().copyLimit.store(bytes); }
    ~CopyLimit() { testutil::TestTuning().copyLimit.store(-1); }
    CopyLimit(const CopyLimit&) = delete;
    CopyLimit& operator=(const CopyLimit&) = delete;
};

void Press(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&Form1->RichEdit1->View(), &press);
}

// Another program changes the file by a shell command given the file's name as $0. Each opens the
// file for writing without O_NONBLOCK, so it waits while the program holds its lease.
void ChangedByAnotherProgram(const std::string& command, const std::string& path) {
    const std::string line = "sh -c '" + command + "' '" + path + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

TEST_F(Form1Test, AShownFileChangedByAnotherProgramIsKeptOrLetGoWithAWord) {
    struct Row {
        const char* what;
        const char* command;
        std::string after;  // the file's bytes once the writer is done
        Pos copyLimit;      // -1: the program's own rule, which copies a file this small
        bool kept;
    };
    const std::vector<Row> rows = {
        {"emptied", ": > \"$0\"", "", -1, true},
        {"shrunk", "dd if=/dev/null of=\"$0\" bs=1 seek=3 2>/dev/null", "ABC", -1, true},
        {"extended", "printf MORE >> \"$0\"", "ABCDEFGMORE", -1, true},
        {"rewritten in place", "printf xyz | dd of=\"$0\" conv=notrunc 2>/dev/null", "xyzDEFG", -1, true},
        {"emptied, no room for a copy: the view is emptied and the box says so", ": > \"$0\"", "", 0, false},
    };
    const std::string shown = "AB\r\nCD\r\nEF\r\nG\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string path = dir.Write("shown.txt", "ABCDEFG");
        CopyLimit limit(row.copyLimit);
        std::vector<std::string> errors;
        Application->OnException = [&errors](const Exception& e) { errors.push_back(e.Message()); };
        Form1->Edit1->SetText("2");
        Click(path);
        ASSERT_EQ(ViewText(), shown);
        Form1->RichEdit1->View().setFocus();
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_C, Qt::ControlModifier);

        ChangedByAnotherProgram(row.command, path);
        EXPECT_EQ(testutil::ReadWholeFile(path), row.after);  // the writer went on
        if (row.kept) {
            QApplication::processEvents();
            EXPECT_TRUE(errors.empty());
            // Scrolled to its end, copied, pasted: the bytes of the click throughout.
            Press(Qt::Key_End, Qt::ControlModifier);
            EXPECT_EQ(ViewText(), shown);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB\nCD\nEF\nG\n"));
            Press(Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(ViewText(), shown + shown);
        } else {
            ASSERT_TRUE(ProcessEventsUntil([&errors] { return !errors.empty(); })) << "no word came of the withdrawn file";
            EXPECT_EQ(errors, std::vector<std::string>{"Stream read error"});
            EXPECT_EQ(ViewText(), "");
            EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
        }
        Application->OnException = nullptr;
        CheckDocument();
    }
}

}  // namespace
}  // namespace bytefold::uitest
