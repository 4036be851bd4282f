// Names that are not UTF-8 in the file dialog, as files made on a Big5 system come: every entry
// of a folder is listed, shown as UTF-8 when it is, else as its Big5 reading with " (Big5)", as
// a screen reader reads it too, and each opens by its own bytes whether it is picked with the
// mouse, with the keyboard, or typed as the text it shows.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QAccessibleTableInterface>
#include <QCompleter>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestWindow.h"
#include "forms/Dialogs.h"
#include "forms/FileDialog.h"
#include "forms/RawFolder.h"
#include "forms/ShownNames.h"
#include "view/Big5.h"

namespace bytefold {
namespace {

using testutil::TempDir;
using uitest::Form1Test;

// What the dialog shows for a byte of a name that does not decode: the view's placeholder.
QString Placeholder() { return QString(QChar(static_cast<char16_t>(Big5Codec::kPlaceholder))); }

struct Name {
    const char* description;
    std::string bytes;   // the name as the folder holds it
    QString shown;       // what the dialog shows and a screen reader reads
    QString typed;       // what a user types to open it, without the mark
};

const std::vector<Name>& Names() {
    static const std::vector<Name> names{
        {"big5_file", "\xa4\xa4\xa4\xe5.txt", QStringLiteral(u"中文.txt (Big5)"), QStringLiteral(u"中文.txt")},
        // 0xE9 is a lead byte that nothing follows: one placeholder.
        {"latin1_file", "caf\xe9", QStringLiteral("caf") + Placeholder() + QStringLiteral(" (Big5)"), QStringLiteral("caf") + Placeholder()},
        {"utf8_file", "na\xc3\xafve.txt", QStringLiteral(u"naïve.txt"), QStringLiteral(u"naïve.txt")},
        {"ascii_file", "plain.txt", QStringLiteral(u"plain.txt"), QStringLiteral(u"plain.txt")},
    };
    return names;
}
const std::string kBig5Folder = "\xc2\xc2\xc0\xc9";  // 舊檔
const QString kBig5FolderShown = QStringLiteral(u"舊檔 (Big5)");

// A folder of Big5, Latin-1 and UTF-8 names; each file holds its own description; the Big5
// folder holds a Big5-named file, 內文.txt.
class Big5Names : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        FailOnErrorBoxes();
        for (const Name& n : Names()) dir_.Write(n.bytes, n.description);
        std::filesystem::create_directory(dir_ / kBig5Folder);
        dir_.Write(kBig5Folder + "/\xa4\xba\xa4\xe5.txt", "inner");
        Form1->Edit1->SetText("100");  // wider than every file: the view holds the file as it is
        Form1->OpenDialog1->SetInitialDir(dir_.Path());
    }

    // Clicks Button1 and, once the dialog is up and the active window (a person's keys go to the
    // window the desktop has activated, which on X11 the server grants late), lets `act` answer it.
    void ThroughTheDialog(const std::function<void(FileDialog&)>& act) {
        QElapsedTimer waited;
        waited.start();
        driver::Soon([act, waited] {
            FileDialog* d = driver::VisibleFileDialog();
            if (!d) return false;
            if (QApplication::activeWindow() != d) {
                if (waited.elapsed() < uitest::kPatienceMs) return false;
                ADD_FAILURE() << "the file dialog did not become the active window within " << uitest::kPatienceMs / 1000 << " s";
            }
            act(*d);
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();
        CheckDocument();
    }

    static int RowShowing(FileDialog& d, const QString& shown) {
        for (int r = 0; r < d.Model()->rowCount(); ++r) {
            if (d.Model()->data(d.Model()->index(r, 0), Qt::DisplayRole).toString() == shown) return r;
        }
        ADD_FAILURE() << "no row shows " << shown.toStdString();
        return 0;
    }
    static void Press(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }
    // The row chosen with the keyboard from the top of the list, and Enter.
    static void KeyTo(FileDialog& d, int row) {
        QTreeView* list = d.List();
        list->setFocus(Qt::TabFocusReason);
        Press(list, Qt::Key_Home);
        for (int r = 0; r < row; ++r) Press(list, Qt::Key_Down);
        Press(list, Qt::Key_Return);
    }
    static void ClickRow(FileDialog& d, int row, bool twice) {
        QTreeView* list = d.List();
        list->scrollTo(d.Model()->index(row, 0));
        driver::ClickAt(list->viewport(), list->visualRect(d.Model()->index(row, 0)).center(), twice);
    }
    // The name box's text replaced, as a person does it: the box focused, then all of it selected.
    static void TypeAndEnter(FileDialog& d, const QString& text) {
        d.NameBox()->setFocus(Qt::MouseFocusReason);
        d.NameBox()->selectAll();
        driver::PasteInto(d.NameBox(), text);
        Press(d.NameBox(), Qt::Key_Return);
    }

    TempDir dir_;
};

// What a screen reader reads of the list: each row's name cell, through Qt's accessibility.
QStringList ReadAloud(QTreeView* list) {
    QStringList heard;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    if (!table || !table->tableInterface()) {
        ADD_FAILURE() << "the list has no accessible table";
        return heard;
    }
    for (int r = 0; r < table->tableInterface()->rowCount(); ++r) {
        if (QAccessibleInterface* cell = table->tableInterface()->cellAt(r, 0)) heard << cell->text(QAccessible::Name);
    }
    return heard;
}

TEST_F(Big5Names, EveryEntryIsListedAsItShowsAndReadSoToAScreenReader) {
    QStringList listed, heard;
    ThroughTheDialog([&](FileDialog& d) {
        for (int r = 0; r < d.Model()->rowCount(); ++r) listed << d.Model()->data(d.Model()->index(r, 0), Qt::DisplayRole).toString();
        heard = ReadAloud(d.List());
        driver::CancelFileDialog();
    });
    QStringList expected{kBig5FolderShown};
    for (const Name& n : Names()) expected << n.shown;
    EXPECT_EQ(listed.value(0), kBig5FolderShown);  // folders first
    QStringList sortedListed = listed, sortedExpected = expected;
    sortedListed.sort();
    sortedExpected.sort();
    EXPECT_EQ(sortedListed, sortedExpected);
    EXPECT_EQ(heard, listed);
}

enum class Pick { Click, DoubleClick, Keyboard, Typed };
struct PickCase {
    const char* description;
    Pick how;
};

class EachPick : public Big5Names, public ::testing::WithParamInterface<PickCase> {};

TEST_P(EachPick, OpensEachFileByItsBytes) {
    for (const Name& n : Names()) {
        SCOPED_TRACE(n.description);
        ThroughTheDialog([&n](FileDialog& d) {
            const int row = RowShowing(d, n.shown);
            switch (GetParam().how) {
                case Pick::Click:
                    ClickRow(d, row, false);
                    EXPECT_EQ(d.NameBox()->text(), n.shown);
                    driver::ClickOn(d.findChild<QWidget*>(QStringLiteral("openButton")));
                    break;
                case Pick::DoubleClick: ClickRow(d, row, true); break;
                case Pick::Keyboard: KeyTo(d, row); break;
                case Pick::Typed: TypeAndEnter(d, n.typed); break;
            }
            if (driver::VisibleFileDialog()) {
                ADD_FAILURE() << "the dialog is still up";
                driver::CancelFileDialog();
            }
        });
        EXPECT_EQ(Form1->OpenDialog1->FileName(), dir_ / n.bytes);
        EXPECT_EQ(ViewText(), n.description);
    }
}

INSTANTIATE_TEST_SUITE_P(Each, EachPick,
                         ::testing::Values(PickCase{"a_click_and_open", Pick::Click}, PickCase{"a_double_click", Pick::DoubleClick},
                                           PickCase{"the_keyboard", Pick::Keyboard}, PickCase{"its_name_typed_as_utf8", Pick::Typed}),
                         [](const auto& info) { return std::string(info.param.description); });

// The Big5 folder entered from the list (a double click, Enter), or named in a typed path, as
// its reading or as it shows; the file in it opened the same ways.
TEST_F(Big5Names, ABig5FolderOnThePathIsEnteredAndItsFileOpens) {
    const std::string inner = dir_ / (kBig5Folder + "/\xa4\xba\xa4\xe5.txt");
    const QString folder = QString::fromStdString(dir_.Path());
    const std::vector<std::pair<const char*, std::function<void(FileDialog&)>>> ways{
        {"double click, then Enter on the file", [](FileDialog& d) {
             ClickRow(d, RowShowing(d, kBig5FolderShown), true);
             EXPECT_EQ(d.findChild<QLineEdit*>(QStringLiteral("lookInPath"))->text().endsWith(kBig5FolderShown), true);
             KeyTo(d, RowShowing(d, QStringLiteral(u"內文.txt (Big5)")));
         }},
        {"Enter on the folder, then the file's name typed", [](FileDialog& d) {
             KeyTo(d, RowShowing(d, kBig5FolderShown));
             TypeAndEnter(d, QStringLiteral(u"內文.txt"));
         }},
        {"a relative path typed", [](FileDialog& d) { TypeAndEnter(d, QStringLiteral(u"舊檔/內文.txt")); }},
        {"a whole path typed", [folder](FileDialog& d) { TypeAndEnter(d, folder + QStringLiteral(u"/舊檔/內文.txt")); }},
        {"a whole path typed as it shows", [folder](FileDialog& d) { TypeAndEnter(d, folder + QStringLiteral(u"/舊檔 (Big5)/內文.txt (Big5)")); }},
        {"the folder typed, then the file", [](FileDialog& d) {
             TypeAndEnter(d, QStringLiteral(u"舊檔/"));
             TypeAndEnter(d, QStringLiteral(u"內文.txt"));
         }},
    };
    for (const auto& [what, way] : ways) {
        SCOPED_TRACE(what);
        Form1->OpenDialog1->SetInitialDir(dir_.Path());
        ThroughTheDialog([&way](FileDialog& d) {
            way(d);
            if (driver::VisibleFileDialog()) {
                ADD_FAILURE() << "the dialog is still up";
                driver::CancelFileDialog();
            }
        });
        EXPECT_EQ(Form1->OpenDialog1->FileName(), inner);
        EXPECT_EQ(ViewText(), "inner");
    }
}

// A UTF-8 中文.txt beside the Big5 one: the typed name is the UTF-8 one's; the Big5 one opens when
// picked, or typed as it shows.
TEST_F(Big5Names, WhereTwoNamesMatchTheTypedOneTheUtf8OneWins) {
    dir_.Write("\xe4\xb8\xad\xe6\x96\x87.txt", "utf8 twin");
    const std::string big5 = dir_ / "\xa4\xa4\xa4\xe5.txt";
    const std::vector<std::tuple<const char*, std::function<void(FileDialog&)>, std::string>> ways{
        {"typed", [](FileDialog& d) { TypeAndEnter(d, QStringLiteral(u"中文.txt")); }, "utf8 twin"},
        {"typed with the mark", [](FileDialog& d) { TypeAndEnter(d, QStringLiteral(u"中文.txt (Big5)")); }, "big5_file"},
        {"the Big5 one clicked", [](FileDialog& d) {
             ClickRow(d, RowShowing(d, QStringLiteral(u"中文.txt (Big5)")), false);
             driver::ClickOn(d.findChild<QWidget*>(QStringLiteral("openButton")));
         }, "big5_file"},
        {"the UTF-8 one clicked", [](FileDialog& d) {
             ClickRow(d, RowShowing(d, QStringLiteral(u"中文.txt")), false);
             driver::ClickOn(d.findChild<QWidget*>(QStringLiteral("openButton")));
         }, "utf8 twin"},
    };
    for (const auto& [what, way, content] : ways) {
        SCOPED_TRACE(what);
        ThroughTheDialog(way);
        EXPECT_EQ(ViewText(), content);
    }
    // The last file fills the name box next time, and Open opens it again, by its bytes.
    ThroughTheDialog([](FileDialog& d) { TypeAndEnter(d, QStringLiteral(u"中文.txt (Big5)")); });
    ThroughTheDialog([](FileDialog& d) { driver::ClickOn(d.findChild<QWidget*>(QStringLiteral("openButton"))); });
    EXPECT_EQ(Form1->OpenDialog1->FileName(), big5);
    EXPECT_EQ(ViewText(), "big5_file");
}

TEST_F(Big5Names, TheCompletionListHoldsBig5Names) {
    QStringList offered;
    ThroughTheDialog([&offered](FileDialog& d) {
        d.NameBox()->clear();
        driver::TypeInto(d.NameBox(), QStringLiteral(u"中"));
        QCompleter* completer = d.NameBox()->completer();
        for (int r = 0; completer && r < completer->completionCount(); ++r) {
            completer->setCurrentRow(r);
            offered << completer->currentCompletion();
        }
        driver::CancelFileDialog();
    });
    EXPECT_EQ(offered, QStringList{QStringLiteral(u"中文.txt (Big5)")});
}

// The error box names a missing file's path as the dialog showed it.
TEST_F(Big5Names, AMissingFileInABig5FolderIsNamedAsTheDialogShowsIt) {
    Application->OnException = nullptr;  // the box, as the user meets it
    std::optional<driver::MessageBoxContent> box;
    driver::Soon([&box] {
        box = driver::ReadAndCloseMessageBox();
        return box.has_value();
    });
    ThroughTheDialog([](FileDialog& d) { TypeAndEnter(d, QStringLiteral(u"舊檔/gone.txt")); });
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, QStringLiteral("Cannot open file ") + QString::fromStdString(dir_.Path()) + QStringLiteral(u"/舊檔 (Big5)/gone.txt."));
    EXPECT_EQ(Form1->OpenDialog1->FileName(), dir_ / (kBig5Folder + "/gone.txt"));
}

// Which names are UTF-8 (shown as they are) and what the others show: a strict reading, so that
// no name whose bytes a UTF-8 decoder would change passes for its text.
TEST(ShownName, IsTheTextOfAUtf8NameAndTheMarkedBig5ReadingOfAnyOther) {
    const struct {
        const char* description;
        std::string bytes;
        QString shown;
    } cases[] = {
        {"ascii", "notes.txt", QStringLiteral("notes.txt")},
        {"utf8 of two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", QStringLiteral(u"é中\U0001F600")},
        {"big5 pairs", "\xa4\xa4\xa4\xe5", QStringLiteral(u"中文 (Big5)")},
        {"a lead byte at the end", "caf\xe9", QStringLiteral("caf") + Placeholder() + QStringLiteral(" (Big5)")},
        {"an overlong slash, a Big5 pair", "\xc0\xaf", QStringLiteral(u"嶸 (Big5)")},
        {"an encoded surrogate", "\xed\xa0\x80", Placeholder().repeated(3) + QStringLiteral(" (Big5)")},
        {"past U+10FFFF", "\xf4\x90\x80\x80", Placeholder().repeated(4) + QStringLiteral(" (Big5)")},
        {"a cut sequence, a Big5 pair", "ab\xe4\xb8", QStringLiteral(u"ab銝 (Big5)")},
        {"a control byte", "a\x01\xa4\xa4", QStringLiteral(u"a\u2401中 (Big5)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(ShownName(c.bytes).toStdString(), c.shown.toStdString());
    }
    EXPECT_EQ(ShownPath("/tmp/\xc2\xc2\xc0\xc9/a.txt").toStdString(), QStringLiteral(u"/tmp/舊檔 (Big5)/a.txt").toStdString());
}

// Names starting with "." are hidden, as in Qt's dialog, until the list's "Show hidden files".
TEST_F(Big5Names, HiddenNamesShowThroughTheListsContextMenu) {
    dir_.Write(".\xa4\xa4", "hidden");
    std::vector<bool> listed;
    ThroughTheDialog([&listed](FileDialog& d) {
        const auto holds = [&d] { return d.Model()->RowOf(".\xa4\xa4") >= 0; };
        listed.push_back(holds());
        QAction* hidden = d.List()->actions().value(0);
        if (hidden) hidden->trigger();
        listed.push_back(holds());
        if (hidden) hidden->trigger();
        listed.push_back(holds());
        driver::CancelFileDialog();
    });
    EXPECT_EQ(listed, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace bytefold
