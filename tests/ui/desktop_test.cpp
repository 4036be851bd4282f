// Form1 as a program of the desktop: keys on the button, the file dialog's focus from run to run,
// and busy feedback while a run works.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <vector>

#include "TestWindow.h"
#include "forms/FileDialog.h"
#include <QTreeView>

namespace bytefold {
namespace {

using testutil::TempDir;
using uitest::Form1Test;

void Key(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
    if (Form1) Form1Test::CheckDocument();
}

QPushButton* Button1() { return static_cast<QPushButton*>(Form1->Button1->Widget()); }

// Enter and Space on the focused button both run the click; Enter elsewhere does not.
TEST_F(Form1Test, EnterAndSpaceBothPressTheFocusedButton) {
    TempDir dir;
    const std::string path = dir.Write("f.txt", "ABCDEFG");
    Form1->Edit1->SetText("2");
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        Form1->RichEdit1->Clear();
        Button1()->setFocus();
        driver::Soon([&path] { return driver::AnswerFileDialog(QString::fromStdString(path)); });
        Key(Button1(), key, key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
        QApplication::processEvents();
        EXPECT_EQ(ViewText(), "AB\r\nCD\r\nEF\r\nG\r\n");
    }
    // On the edit field Enter is no click: no dialog opens, nothing runs.
    Form1->RichEdit1->Clear();
    Key(Form1->Edit1->Widget(), Qt::Key_Return, QStringLiteral("\r"));
    QApplication::processEvents();
    EXPECT_EQ(driver::VisibleFileDialog(), nullptr);
    EXPECT_EQ(ViewText(), "");
}

// After a run left the focus in the file list, the next run still starts in the name box with its
// text selected; a path typed key by key, then Enter, opens that path, not the list's item.
TEST_F(Form1Test, EachRunOfTheDialogStartsInTheNameBoxSoATypedPathWins) {
    TempDir dir;
    const std::string first = dir.Write("a.txt", "first");
    const std::string second = dir.Write("b.txt", "second");
    Form1->Edit1->SetText("100");
    Click(first);
    ASSERT_EQ(ViewText(), "first");

    // The user moves into the list, then leaves with Escape: the focus stays where it was.
    driver::Soon([] {
        FileDialog* d = driver::VisibleFileDialog();
        if (!d) return false;
        QAbstractItemView* list = d->List();
        list->setFocus(Qt::TabFocusReason);
        Key(list, Qt::Key_Escape);
        return true;
    });
    Form1->Button1->Click();

    QString focusName, selected;
    driver::Soon([&] {
        FileDialog* d = driver::VisibleFileDialog();
        if (!d) return false;
        // Keys go to the dialog once the window system has made it active: until then the focus
        // may still be where the last dialog's closing put it back, in the form.
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != d) return false;
        focusName = focus->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(focus)) selected = edit->selectedText();
        // Keys go wherever the focus is, as from a keyboard.
        for (const QChar c : QString::fromStdString(second)) Key(QApplication::focusWidget(), 0, QString(c));
        Key(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    EXPECT_EQ(focusName, QStringLiteral("fileNameEdit"));
    EXPECT_EQ(selected, QStringLiteral("a.txt"));
    EXPECT_EQ(ViewText(), "second");
}

// What a run sees of the cursor and the window, told by the view's document as the run changes it.
class RunWatcher final : public DocumentClient, public QObject {
public:
    explicit RunWatcher(QWidget* form) : form_(form) {
        Form1->RichEdit1->Document().AddClient(this);
        form_->installEventFilter(this);
    }
    ~RunWatcher() override {
        if (Form1) Form1->RichEdit1->Document().RemoveClient(this);
    }
    void OnTextReplaced(Pos, Pos, Pos) override {
        const QCursor* c = QApplication::overrideCursor();
        changes.push_back({c ? c->shape() : Qt::ArrowCursor, c != nullptr, paints});
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == form_ && event->type() == QEvent::Paint) ++paints;
        return false;
    }
    struct Change {
        Qt::CursorShape shape;
        bool overridden;
        int paintsBefore;
    };
    std::vector<Change> changes;
    int paints = 0;

private:
    QPointer<QWidget> form_;
};

// From the dialog's answer to the end of the run: a busy cursor, the window painted before the
// work starts; afterwards, and before any error box, the cursor is the user's again.
TEST_F(Form1Test, ARunShowsABusyCursorAndRepaintsFirstAndRestoresTheCursorOnEveryExit) {
    TempDir dir;
    const std::string path = dir.Write("f.txt", "ABCDEFG");
    for (const char* width : {"2", "0"}) {
        SCOPED_TRACE(width);
        Form1->Edit1->SetText(width);
        RunWatcher watcher(Form1->Widget());
        int paintsWhenDialogClosed = -1;
        driver::Soon([&] {
            if (!driver::VisibleFileDialog()) return false;
            paintsWhenDialogClosed = watcher.paints;
            return driver::AnswerFileDialog(QString::fromStdString(path));
        });
        const bool fails = std::string(width) == "0";
        bool overriddenAtBox = true;
        if (fails) {
            driver::Soon([&] {
                if (!driver::ReadAndCloseMessageBox()) return false;
                overriddenAtBox = QApplication::overrideCursor() != nullptr;
                return true;
            });
        }
        Form1->Button1->Click();
        QApplication::processEvents();
        // The first change is the view emptied before the dialog opens; the rest are the work.
        ASSERT_GE(watcher.changes.size(), 2u);
        EXPECT_FALSE(watcher.changes.front().overridden);
        for (std::size_t i = 1; i < watcher.changes.size(); ++i) {
            EXPECT_TRUE(watcher.changes[i].overridden);
            EXPECT_EQ(watcher.changes[i].shape, Qt::WaitCursor);
        }
        EXPECT_GT(watcher.changes[1].paintsBefore, paintsWhenDialogClosed);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (fails) {
            EXPECT_FALSE(overriddenAtBox);
        }
    }
}

// The user's keys and clicks that come while a run works: handed to the window, as the window
// system does, once the run has shown the file's text. They must be dropped, not acted on after
// the run (a Space that presses Button1 again would open a new dialog and empty the view).
struct Intrusion {
    const char* what;
    QWidget* (*target)();
    std::vector<QEvent*> (*events)(QWidget* target);
};

std::vector<QEvent*> KeyOn(int key, const QString& text) {
    return {new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text)};
}

const Intrusion kIntrusions[] = {
    {"space on Button1", []() -> QWidget* { return Button1(); }, [](QWidget*) { return KeyOn(Qt::Key_Space, QStringLiteral(" ")); }},
    {"enter on Button1", []() -> QWidget* { return Button1(); }, [](QWidget*) { return KeyOn(Qt::Key_Return, QStringLiteral("\r")); }},
    {"a click on Button1", []() -> QWidget* { return Button1(); },
     [](QWidget* w) -> std::vector<QEvent*> {
         const QPointF at = QRectF(w->rect()).center(), global = w->mapToGlobal(at);
         return {new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
                 new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier)};
     }},
    {"a letter typed into the view", []() -> QWidget* { return &Form1->RichEdit1->View(); }, [](QWidget*) { return KeyOn(Qt::Key_X, QStringLiteral("x")); }},
};

void PrintTo(const Intrusion& i, std::ostream* os) { *os << i.what; }

// Queues the intrusion at the run's first change after the dialog, and notes the cursor at the
// view's first paint after that.
class Intruder final : public DocumentClient, public QObject {
public:
    explicit Intruder(const Intrusion& intrusion) : intrusion_(intrusion) {
        Form1->RichEdit1->Document().AddClient(this);
        Form1->RichEdit1->View().installEventFilter(this);
    }
    ~Intruder() override {
        if (Form1) Form1->RichEdit1->Document().RemoveClient(this);
    }
    void OnTextReplaced(Pos, Pos, Pos inserted) override {
        if (queued || inserted == 0) return;
        queued = true;
        QWidget* target = intrusion_.target();
        for (QEvent* e : intrusion_.events(target)) QCoreApplication::postEvent(target, e);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (queued && !painted && event->type() == QEvent::Paint) {
            painted = true;
            const QCursor* c = QApplication::overrideCursor();
            busyAtPaint = c && c->shape() == Qt::WaitCursor;
            textAtPaint = Form1->RichEdit1->Text();
        }
        return false;
    }
    bool queued = false, painted = false, busyAtPaint = false;
    std::string textAtPaint;

private:
    const Intrusion& intrusion_;
};

class InputDuringARun : public Form1Test, public ::testing::WithParamInterface<Intrusion> {};

TEST_P(InputDuringARun, IsDroppedAndTheCursorStaysBusyUntilTheViewIsPainted) {
    TempDir dir;
    const std::string path = dir.Write("f.txt", "ABCDEFG");
    const std::string chunks = "AB\r\nCD\r\nEF\r\nG\r\n";
    Form1->Edit1->SetText("2");
    Intruder intruder(GetParam());
    // A dialog that the dropped input would open is counted and cancelled.
    int laterDialogs = 0;
    bool over = false, stopped = false;
    driver::Soon([&] {
        if (!driver::VisibleFileDialog()) return false;
        return driver::AnswerFileDialog(QString::fromStdString(path));
    });
    Form1->Button1->Click();
    driver::Soon([&] {
        if (over) return stopped = true;
        if (driver::VisibleFileDialog()) {
            ++laterDialogs;
            driver::CancelFileDialog();
        }
        return false;
    });
    QApplication::processEvents();
    ASSERT_TRUE(intruder.queued);
    EXPECT_EQ(laterDialogs, 0);
    EXPECT_EQ(Form1->RichEdit1->Text(), chunks);
    EXPECT_TRUE(intruder.painted);
    EXPECT_TRUE(intruder.busyAtPaint) << "the cursor was the user's again before the view was painted";
    EXPECT_EQ(intruder.textAtPaint, chunks);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Input that comes after the run is acted on again.
    Form1->RichEdit1->View().setFocus();
    Form1->RichEdit1->SetSelStart(static_cast<Pos>(chunks.size()));
    Key(&Form1->RichEdit1->View(), Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(Form1->RichEdit1->Text(), chunks + "x");
    over = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return stopped; })) << "the watch for later dialogs never stopped";
}

INSTANTIATE_TEST_SUITE_P(Each, InputDuringARun, ::testing::ValuesIn(kIntrusions), testutil::NamedByWhat());

}  // namespace
}  // namespace bytefold
