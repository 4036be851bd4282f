// Helpers of the window tests: the stored description, a fresh Form1, answers to its dialogs.
// Temporary files and the rest come from TestSupport.h, as in the Qt-free tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "Unit1Form.h"
#include "app/Unit1.h"
#include "forms/RunProgress.h"
#include "tests/support/DialogDriver.h"

// Not "testing": inside bytefold that would hide GoogleTest's ::testing.
namespace bytefold::uitest {

inline std::string StoredDescription() { return std::string(kUnit1Form); }

// How long a test waits for the window system or a timer before it fails. Only a bound against
// hanging: no test judges how fast anything is, so it is generous for a loaded machine.
constexpr int kPatienceMs = 60000;

// Form1 as the program makes it, shown; freed after each test.
class Form1Test : public ::testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(Form1);
        Form1->Show();
        ASSERT_TRUE(WaitUntilActive(Form1->Widget())) << "Form1 did not become the active window within " << kPatienceMs / 1000 << " s";
    }
    void TearDown() override {
        if (Application) Application->OnException = nullptr;
        if (Form1) CheckDocument();
        if (const int pending = driver::CancelPending()) {
            ADD_FAILURE() << pending << " answer(s) to a dialog were still waiting at the test's end: the dialog never came";
        }
        delete Form1;
        Form1 = nullptr;
    }

public:
    // The view's document keeps its invariants (the pieces, the undo history, the selection, the
    // remembered lines): called after each step that edits it; a broken one fails the test at the
    // caller's line.
    static void CheckDocument(std::source_location where = std::source_location::current()) {
        try {
            Form1->RichEdit1->Document().Check();
        } catch (const std::exception& e) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the document is broken: " << e.what();
        }
    }

protected:
    // An error box that no step of the test expects waits for a click that never comes, holding
    // the run until CI's time limit: from here to the test's end such an error fails the test
    // with its message, and no box comes up.
    static void FailOnErrorBoxes() {
        Application->OnException = [](const Exception& e) { ADD_FAILURE() << "an error box the test did not expect: " << e.Message(); };
    }

    // Clicks Button1 and answers the file dialog by pasting `path` and pressing Open, or by
    // pressing Cancel when there is no path.
    void Click(const std::optional<std::string>& path) {
        if (path) {
            const QString typed = QString::fromStdString(*path);
            driver::Soon([typed] { return driver::AnswerFileDialog(typed); });
        } else {
            driver::Soon([] { return driver::CancelFileDialog(); });
        }
        Form1->Button1->Click();
        QApplication::processEvents();
        CheckDocument();
    }

    // As Click, and reads and closes the error box that the click shows, if any.
    std::optional<driver::MessageBoxContent> ClickExpectingBox(const std::string& path) {
        std::optional<driver::MessageBoxContent> box;
        driver::ReadAndCloseMessageBoxSoon(box);
        Click(path);
        return box;
    }

    // Runs the event loop until `done` holds; false when kPatienceMs passed first, which the
    // caller fails on: what timers and the X server deliver comes some events after the call
    // that asked for it.
    [[nodiscard]] static bool ProcessEventsUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        QApplication::processEvents();
        while (!done()) {
            if (waited.elapsed() >= kPatienceMs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // On X11 keyboard focus follows activation, which the server grants late: a test that checks
    // focus must not run before it.
    [[nodiscard]] static bool WaitUntilActive(QWidget* window) {
        return ProcessEventsUntil([window] { return QApplication::activeWindow() == window; });
    }

    // The view as it paints itself now.
    static QImage RenderView() {
        QWidget& view = Form1->RichEdit1->View();
        QImage image(view.size(), QImage::Format_RGB32);
        view.render(&image);
        return image;
    }
    // Whether any pixel of the image is exactly this colour.
    static bool Holds(const QImage& image, QColor colour) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == colour) return true;
            }
        }
        return false;
    }

    std::string ViewText() const { return Form1->RichEdit1->Text(); }
    // Positions whose colour is not the default, with their colour.
    std::vector<std::pair<std::int64_t, TColor>> Coloured() const {
        std::vector<std::pair<std::int64_t, TColor>> out;
        RichDocument& doc = Form1->RichEdit1->Document();
        for (std::int64_t p = 0; p < doc.Length(); ++p) {
            if (doc.ColourAt(p) != doc.DefaultColour()) out.emplace_back(p, doc.ColourAt(p));
        }
        return out;
    }
};

// The window's tests that type into the view: keys sent to it, and Ctrl+V with the errors it raised.
class ViewKeysTest : public Form1Test {
protected:
    RichView& view() { return Form1->RichEdit1->View(); }
    RichDocument& doc() { return Form1->RichEdit1->Document(); }
    void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        view().setFocus();
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&view(), &press);
        CheckDocument();
    }
    // Ctrl+V; the errors that reached the application.
    std::vector<std::string> PasteKey() {
        std::vector<std::string> errors;
        Application->OnException = [&errors](const Exception& e) { errors.push_back(e.Message()); };
        Press(Qt::Key_V, Qt::ControlModifier);
        Application->OnException = nullptr;
        return errors;
    }
    // A middle click at the start of the second line of the view's text "ab" CR LF "cd": the
    // primary selection pasted there.
    void MiddleClickIntoTwoLines() {
        doc().SetText("ab\r\ncd");
        const int row = view().TextRect().top() + view().LineHeight() + view().LineHeight() / 2;
        const QPoint second(view().TextRect().left(), row);
        QMouseEvent press(QEvent::MouseButtonPress, second, view().mapToGlobal(second), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &press);
        CheckDocument();
    }
    // Ctrl+V over the view's text "kept" ends in the error box with `message` and leaves the view
    // as it was: nothing pasted, nothing to undo, no progress box, no busy cursor.
    void ExpectPasteFailsWith(std::string_view message) {
        doc().SetText("kept");
        const std::vector<std::string> errors = PasteKey();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], message);
        EXPECT_EQ(ViewText(), "kept");
        EXPECT_FALSE(doc().CanUndo());
        EXPECT_EQ(Application->Progress(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Ctrl+V of a paste that takes its time over the view's text "kept", `escape` tried every 5 ms
    // once the progress box shows (false: not yet): the paste shows the busy cursor, and Escape
    // stops it quietly with nothing pasted.
    void ExpectEscapeStopsThePaste(const std::function<bool(RunProgress&)>& escape) {
        bool busy = false, pressed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            RunProgress* progress = Application->Progress();
            if (!progress || pressed) return;
            busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (!progress->Box()) return;  // on once the box shows: half a second in
            pressed = escape(*progress);
        });
        watch.start(5);
        const std::vector<std::string> errors = PasteKey();
        watch.stop();
        EXPECT_TRUE(busy);
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ViewText(), "kept");
        EXPECT_EQ(Application->Progress(), nullptr);
    }
};

}  // namespace bytefold::uitest
