// A shown file that another program changes: the view keeps what the file held at the click, or,
// where no copy of it can be had, lets go of it, gives up its copy on the clipboard and says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "core/MappedFile.h"

namespace bytefold::uitest {
namespace {

using testutil::TempDir;

class CopyLimit {
public:
    explicit CopyLimit(Pos bytes) { MappedFile::SetCopyLimitForTesting(bytes); }
    ~CopyLimit() { MappedFile::SetCopyLimitForTesting(-1); }
    CopyLimit(const CopyLimit&) = delete;
    CopyLimit& operator=(const CopyLimit&) = delete;
};

void Press(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&Form1->RichEdit1->View(), &press);
}

// Another program empties the file the way a shell's "> FILE" does: an open for writing that
// truncates, which waits while the program holds its lease.
void EmptiedByAnotherProgram(const std::string& path) {
    const std::string command = "sh -c ': > \"$0\"' '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Form1Test, AShownFileEmptiedByAnotherProgramIsKeptOrLetGoWithAWord) {
    struct Row {
        const char* what;
        Pos copyLimit;  // -1: the program's own rule, which copies a file this small
        bool kept;
    };
    const std::vector<Row> rows = {
        {"a copy fits: the view goes on showing the file as it was", -1, true},
        {"no room for a copy: the view is emptied and the box says so", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string path = dir.Write("shown.txt", "ABCDEFG");
        CopyLimit limit(row.copyLimit);
        std::vector<std::string> errors;
        Application->OnException = [&errors](const Exception& e) { errors.push_back(e.Message()); };
        Form1->Edit1->SetText("2");
        Click(path);
        ASSERT_EQ(ViewText(), "AB\r\nCD\r\nEF\r\nG\r\n");
        Form1->RichEdit1->View().setFocus();
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard() || QGuiApplication::platformName() == "offscreen");

        EmptiedByAnotherProgram(path);
        EXPECT_EQ(testutil::ReadWholeFile(path), "");  // the writer went on
        if (row.kept) {
            QApplication::processEvents();
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(ViewText(), "AB\r\nCD\r\nEF\r\nG\r\n");
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB\nCD\nEF\nG\n"));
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
