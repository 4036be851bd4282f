// The error box: its message is plain text whatever the user typed, shown whole and on the screen
// however long, and read by screen readers as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "Watchdog.h"
#include "forms/ErrorBox.h"

namespace bytefold {
namespace {

using testutil::TempDir;
using uitest::Form1Test;

// Everything the box shows, its lines in order (each line feed that ends one put back).
QString Shown(const ErrorBox& box) {
    const WrappedText& text = box.TextArea()->Wrapped();
    WrappedText all = text;  // the box's own lines stay as the box found them
    // The box wraps no further than it shows, so without this the loop below would see the first
    // lines of a long message and miss the rest.
    all.Ensure(INT_MAX);
    QString shown;
    for (qsizetype i = 0; i < all.KnownLines(); ++i) {
        shown += all.Line(i);
        if (shown.size() < all.Text().size() && all.Text()[shown.size()] == QLatin1Char('\n')) shown += QLatin1Char('\n');
    }
    return shown;
}

class ErrorBoxTest : public Form1Test {
protected:
    // Clicks Button1, answers the file dialog with `path` and, while the box is up, runs `look`
    // on it; then presses OK. False when no box came.
    bool ClickAndLook(const std::string& path, const std::function<void(ErrorBox&)>& look) {
        bool seen = false;
        // The job is handed over before `Click`, because the box is up while `Click` is still
        // running. It gives false while there is no box and true once it has dealt with one.
        driver::Soon([&] {
            ErrorBox* box = driver::VisibleErrorBox();
            if (!box) return false;
            seen = true;
            // A failed ASSERT inside `look` leaves that function and no more, so OK is still
            // pressed below and the box does not stay up.
            look(*box);
            driver::ClickOn(box->OkButton());
            return true;
        });
        Click(path);
        return seen;
    }
};

// Pastes `text` over the width text, as a user replaces it.
void PasteWidth(const QString& text) {
    auto* edit = static_cast<QLineEdit*>(Form1->Edit1->Widget());
    // With the old text selected, the paste replaces it instead of going in at the cursor.
    edit->selectAll();
    driver::PasteInto(edit, text);
}

// ---- Markup, entities and images of things that never end ----

TEST_F(ErrorBoxTest, MarkupInTheWidthOrThePathIsShownAsTypedAndNothingItNamesIsRead) {
    TempDir dir;
    const std::string fifo = dir / "x.fifo";
    // Opening a FIFO to read waits for a writer, and there is none here. A box that loaded the
    // picture would hang until the watchdog ends the wait, and reading /dev/zero would not come to
    // an end either.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string file = dir.Write("f.txt", "ABC");
    const auto notAnInteger = [](const std::string& width) { return "'" + width + "' is not a valid integer value."; };
    const auto cannotOpen = [](const std::string& path) { return "Cannot open file " + path + "."; };
    struct Row {
        const char* what;
        std::string width;
        std::string path;
        std::string message;
    };
    // The first four rows pair a bad width with a file that exists, so the width is what fails.
    // The last four pair the good width 2 with a path that does not exist, so the opening fails.
    const std::vector<Row> rows = {
        {"a bold tag as the width", "<b>12</b>", file, notAnInteger("<b>12</b>")},
        {"an entity as the width", "&lt;", file, notAnInteger("&lt;")},
        {"a picture of a FIFO as the width", "<img src=" + fifo + ">", file, notAnInteger("<img src=" + fifo + ">")},
        {"a picture of /dev/zero as the width", "<img src=/dev/zero>", file, notAnInteger("<img src=/dev/zero>")},
        {"a bold tag in a missing path", "2", dir / "<b>bold</b>.txt", cannotOpen(dir / "<b>bold</b>.txt")},
        {"an entity in a missing path", "2", dir / "&lt;.txt", cannotOpen(dir / "&lt;.txt")},
        {"a picture of a FIFO in a missing path", "2", dir / ("<img src=" + fifo + ">"), cannotOpen(dir / ("<img src=" + fifo + ">"))},
        {"a picture of /dev/zero in a missing path", "2", dir / "<img src=/dev/zero>", cannotOpen(dir / "<img src=/dev/zero>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString message = QString::fromStdString(row.message);
        Form1->Edit1->SetText(row.width);
        // Made anew for each row, so that the limit covers one box and not the whole table.
        testutil::Watchdog watchdog(60, "an error box holding markup");
        const bool seen = ClickAndLook(row.path, [&](ErrorBox& box) {
            EXPECT_EQ(box.Message(), message);
            // `Message()` is the text the box holds, while this is the text in its lines. Markup
            // taken as markup would lose its tags here even if the message itself were intact.
            EXPECT_EQ(Shown(box), message);
        });
        // Without a box the checks above do not run at all, and the row would pass unnoticed.
        EXPECT_TRUE(seen) << "no error box";
    }
}

// ---- Long messages ----

struct Long {
    const char* what;
    // A function and not a ready string, because `kLong` is filled before the tests run, when
    // there is neither a form nor a temporary directory.
    std::function<std::string(const TempDir&)> enter;  // sets the width, returns the path
    std::function<std::string(const std::string& path)> message;
    bool fitsAnyScreen;  // else it scrolls where the screen is too small for it
};

const std::string kDigits(5000, '9');
const std::string kMegabyte = [] {
    std::string s;
    // One piece in seven is a 33-character run without a space and the other six are words of 7
    // with their space, so wrapping meets both. The loop may overshoot, and the resize below cuts
    // the text to exactly 1048576 characters, in a single paragraph.
    for (int i = 0; s.size() < (std::size_t{1} << 20); ++i) s += i % 7 ? "pasted " : "text-without-a-space-for-a-while,";
    s.resize(std::size_t{1} << 20);
    return s;
}();
// Builds a path of exactly `bytes` bytes below `dir`, whose own path must be shorter than that, as
// the subtraction is unsigned. With a directory of 20 bytes and 300 wanted, 25 folders give 295,
// the slash 296 and four letters 300. The folders are not created, so opening the path fails, and
// no added name is longer than 10 bytes.
std::string PathOf(std::size_t bytes, const TempDir& dir) {
    std::string path = dir.Path();
    while (path.size() + 11 < bytes) path += "/folder-abc";
    path += '/';
    path.append(bytes - path.size(), 'f');
    return path;
}

const Long kLong[] = {
    {"a short message",
     [](const TempDir& dir) { return dir.Write("f.txt", "ABC"); },
     [](const std::string&) { return std::string("Division by zero."); }, true},
    {"a path of 300 bytes",
     [](const TempDir& dir) { return PathOf(300, dir); },
     [](const std::string& path) { return "Cannot open file " + path + "."; }, true},
    {"5000 digits typed as the width",
     [](const TempDir& dir) {
         // Clears the "0" the test put there, so that the typed digits are the whole width.
         Form1->Edit1->SetText("");
         driver::TypeInto(Form1->Edit1->Widget(), QString::fromStdString(kDigits));
         EXPECT_EQ(Form1->Edit1->Text(), kDigits);
         return dir.Write("f.txt", "ABC");
     },
     [](const std::string&) { return "'" + kDigits + "' is not a valid integer value."; }, false},
    {"a pasted megabyte as the width",
     [](const TempDir& dir) {
         PasteWidth(QString::fromStdString(kMegabyte));
         // A QLineEdit takes 32767 characters unless told otherwise, so this shows that the paste
         // was not cut before the box is judged.
         EXPECT_EQ(Form1->Edit1->Text().size(), kMegabyte.size());
         return dir.Write("f.txt", "ABC");
     },
     [](const std::string&) { return "'" + kMegabyte + "' is not a valid integer value."; }, false},
    {"a path of 4000 bytes",
     [](const TempDir& dir) { return PathOf(4000, dir); },
     [](const std::string& path) { return "Cannot open file " + path + "."; }, false},
};

// GoogleTest finds this by the type of its argument and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const Long& l, std::ostream* os) { *os << l.what; }

class LongMessage : public ErrorBoxTest, public ::testing::WithParamInterface<Long> {};

TEST_P(LongMessage, IsShownWholeWrappedOnTheScreenAndScrollsOnlyWhenItMust) {
    const Long& row = GetParam();
    TempDir dir;
    // The width for rows that leave it alone: with a readable file it leads to the division by
    // zero, while a path that cannot be opened is expected to be reported first.
    Form1->Edit1->SetText("0");
    const std::string path = row.enter(dir);
    const QString message = QString::fromStdString(row.message(path));
    testutil::Watchdog watchdog(120, "an error box holding a long message");
    const bool seen = ClickAndLook(path, [&](ErrorBox& box) {
        const ErrorText& area = *box.TextArea();
        // Only what is shown has been wrapped yet: a megabyte costs no more than its first lines.
        if (message.size() > 100000) {
            // Of the rows, the megabyte alone is over this limit. `Shown` wraps a copy, so it does
            // not disturb what is checked here.
            EXPECT_FALSE(area.Wrapped().Complete());
        }
        EXPECT_EQ(box.Message(), message);
        EXPECT_EQ(Shown(box), message);

        WrappedText all = area.Wrapped();
        all.Ensure(INT_MAX);
        const int viewportWidth = area.viewport()->width();
        for (qsizetype i = 0; i < all.KnownLines(); ++i) {
            // Stops at the first line that is too wide, since the megabyte would otherwise report
            // a great many.
            ASSERT_LE(all.LineWidth(i), viewportWidth) << "line " << i << " is cut at the box's edge";
        }
        const QRect screen = box.screen()->availableGeometry();
        // The frame counts the title bar and borders, and the available area leaves out panels and
        // the like, so the whole window must be within reach.
        EXPECT_TRUE(screen.contains(box.frameGeometry())) << "the box leaves the screen";
        const bool bar = area.verticalScrollBar()->isVisible();
        // Checked both ways: a bar without need fails as much as lines out of reach without a bar.
        EXPECT_EQ(bar, all.KnownLines() > area.VisibleLines());
        if (row.fitsAnyScreen) {
            EXPECT_FALSE(bar);
        }
        if (!bar) {
            EXPECT_EQ(all.KnownLines(), area.VisibleLines()) << "every line is shown";
            // `VisibleLines()` is the box's own count, so it is held against pixels: 3 lines of 17
            // pixels need a viewport at least 51 high.
            EXPECT_GE(area.viewport()->height(), area.VisibleLines() * area.fontMetrics().height());
        }

        // A screen reader reads an alert named by the title, whose value and text are the message.
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&box);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
        EXPECT_EQ(alert->text(QAccessible::Name), box.windowTitle());
        EXPECT_EQ(alert->text(QAccessible::Value), message);
        // The query takes a non-const object; the cast is for that and the text area is not
        // changed.
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(const_cast<ErrorText*>(&area));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->role(), QAccessible::StaticText);
        EXPECT_EQ(label->text(QAccessible::Name), message);
        // `indexOfChild` gives -1 for a stranger, so this shows that a reader can get from the
        // alert to its text.
        EXPECT_GE(alert->indexOfChild(label), 0);
    });
    EXPECT_TRUE(seen) << "no error box";
}

INSTANTIATE_TEST_SUITE_P(Each, LongMessage, ::testing::ValuesIn(kLong), testutil::NamedByWhat());

// ---- Keys ----

void Key(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // `sendEvent` returns after the event is handled and does not take ownership, so the events
    // can live on the stack and the caller can check the result at once.
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// OK has the focus, so Enter closes the box, and so does Escape; a message that scrolls takes
// the focus with Tab and scrolls by the page with the keys, and Enter there still presses OK.
TEST_F(Form1Test, TheBoxAnswersEnterAndEscapeAndItsTextScrollsWithTheKeys) {
    struct Row {
        const char* what;
        int keyBeforeClose;  // 0: none
        int closeKey;
    };
    const Row rows[] = {
        {"Enter on OK", 0, Qt::Key_Return},
        {"Escape", 0, Qt::Key_Escape},
        {"Enter in the text after Page Down", Qt::Key_PageDown, Qt::Key_Return},
    };
    // Long enough that the text must scroll, or Page Down would have nowhere to go.
    const QString message = QString(30000, QLatin1Char('8'));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool closedByKey = false;
        driver::Soon([&] {
            ErrorBox* box = driver::VisibleErrorBox();
            if (!box) return false;
            // The window's focus child, which is known even when the window is not the active one.
            QWidget* focus = box->focusWidget();
            EXPECT_EQ(focus, box->OkButton());
            if (row.keyBeforeClose) {
                auto* area = const_cast<ErrorText*>(box->TextArea());
                // `Qt::StrongFocus` and others contain the Tab bit among more bits, so the policy
                // is masked before it is compared.
                EXPECT_EQ(area->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << "Tab cannot reach the text";
                area->setFocus(Qt::TabFocusReason);
                focus = area;
                const int before = area->verticalScrollBar()->value();
                Key(area, row.keyBeforeClose);
                // The bar counts in lines and stops at its end. From 0 with 20 lines visible, a
                // maximum of 100 gives 20 and a maximum of 12 gives 12.
                EXPECT_EQ(area->verticalScrollBar()->value(), std::min(before + area->VisibleLines(), area->verticalScrollBar()->maximum()));
                // If the maximum were where the bar already stood, the check above would pass with
                // no movement.
                EXPECT_GT(area->verticalScrollBar()->value(), before);
            }
            Key(focus, row.closeKey, row.closeKey == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral("\x1b"));
            closedByKey = !box->isVisible();
            // A key that did not work must still let `ShowException` return, so that the test
            // fails instead of hanging.
            if (!closedByKey) driver::ClickOn(box->OkButton());
            return true;
        });
        testutil::Watchdog watchdog(60, "an error box answered with the keys");
        Application->ShowException(Exception(message.toStdString()));
        EXPECT_TRUE(closedByKey);
    }
}

// ---- The wrap, against Qt's layout of whole paragraphs ----

// Qt's own lines for `text` at `width`: each paragraph laid out whole, as a label would.
std::vector<QString> WholeLayoutLines(const QString& text, const QFont& font, qreal width) {
    std::vector<QString> lines;
    // QTextLayout handles one paragraph and does not break at a line feed, so the text is split
    // first.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines.emplace_back();
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Without a fixed direction Qt would take it from the text, and the Hebrew paragraphs
        // would run right to left.
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where this line ends, and so where the next `createLine` starts;
            // it must be set before the line is read or followed.
            line.setLineWidth(width);
            lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    // For example, "last\n" splits into "last" and an empty piece, and the empty one is dropped;
    // "x\n\n" keeps one empty line.
    if (text.endsWith(QLatin1Char('\n'))) lines.pop_back();  // a final line feed ends the last line, nothing more
    return lines;
}

TEST(WrappedText, FindsTheLinesOfAWholeLayoutAStretchAtATime) {
    const auto repeat = [](const QString& s, int n) { return s.repeated(n); };
    // Texts where a join between stretches could show: words longer than a line, scripts without
    // spaces, right-to-left words, and characters that take two QChars and must not be split.
    const std::pair<const char*, QString> texts[] = {
        {"digits, one long word", repeat(QStringLiteral("9"), 5000)},
        {"words", repeat(QStringLiteral("lorem ipsum dolor "), 300)},
        {"a long word among words", repeat(QStringLiteral("ab "), 200) + repeat(QStringLiteral("x"), 3000) + repeat(QStringLiteral(" cd"), 200)},
        {"Chinese", repeat(QStringLiteral("中文字"), 1500)},
        {"characters outside the BMP", repeat(QStringLiteral("a\U0001F600b"), 1200)},
        {"Hebrew words", repeat(QStringLiteral("שלום עולם "), 400)},
        {"paragraphs and empty lines", QStringLiteral("first\n\n") + repeat(QStringLiteral("9"), 2500) + QStringLiteral("\nlast\n")},
        {"one character", QStringLiteral("x")},
    };
    const QFont font = QApplication::font();
    for (const qreal width : {40.0, 200.0, 500.0}) {
        for (const auto& [what, text] : texts) {
            SCOPED_TRACE(testing::Message() << what << " at " << width);
            WrappedText wrapped(text, font, width);
            // The comparison needs the complete set of lines, so a wrap that has not finished in
            // time ends the test here.
            ASSERT_TRUE(wrapped.Continue(uitest::kPatienceMs));
            std::vector<QString> lines;
            for (qsizetype i = 0; i < wrapped.KnownLines(); ++i) lines.push_back(wrapped.Line(i).toString());
            EXPECT_EQ(lines, WholeLayoutLines(text, font, width));
            // Once the wrap is complete there is nothing left to guess, and the estimate must be
            // the count itself.
            EXPECT_EQ(wrapped.EstimatedLines(), wrapped.KnownLines());
        }
    }
}

// Characters of no width make a line as long as the text: it is cut, and nothing is lost.
TEST(WrappedText, ALineOfCharactersOfNoWidthIsCutAndKeepsEveryCharacter) {
    // U+200B is the zero width space: after the "a" the line grows no wider, so its width alone
    // would put all 100001 characters on one line.
    const QString text = QStringLiteral("a") + QString(100000, QChar(0x200B));
    WrappedText wrapped(text, QApplication::font(), 300);
    ASSERT_TRUE(wrapped.Continue(uitest::kPatienceMs));
    QString joined;
    for (qsizetype i = 0; i < wrapped.KnownLines(); ++i) joined += wrapped.Line(i);
    // Equality also rules out a character repeated where the line was cut.
    EXPECT_EQ(joined, text);
    // One uncut line would pass the check above, so the cut itself is checked too.
    EXPECT_GT(wrapped.KnownLines(), 1);
}

}  // namespace
}  // namespace bytefold
