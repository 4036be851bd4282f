// The file dialog lists a folder from names and kinds alone: it never opens what the folder holds.
// Qt's own icon provider read the start of any file whose name does not settle its type, on the
// GUI thread, so a file that blocks its reader (/proc/kmsg, as root) froze the program, and every
// listing cost a read per file. Reads are seen with inotify, which reports every open and read of
// a watched folder's entries by any process; a FIFO with no writer blocks whoever opens it, so an
// open shows as a hang, which the watchdog turns into a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QListWidget>
#include <QTreeView>
#include <filesystem>
#include <set>
#include <string>

#include "TestWindow.h"
#include "Watchdog.h"
#include "forms/Dialogs.h"
#include "forms/FileDialog.h"
#include "forms/RawFolder.h"

namespace bytefold {
namespace {

using testutil::TempDir;
using testutil::Watchdog;
using uitest::Form1Test;

// The names of a folder's entries that were opened or read since the watch began; the folder's
// own opens (its listing) are not counted. "(events lost)" when the kernel's queue overflowed.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ADD_FAILURE() << "inotify cannot watch " << folder;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    std::set<std::string> Touched() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW) names.insert("(events lost)");
                if (!(event->mask & IN_ISDIR) && event->len > 0) names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Entries whose type a reader of contents would look for inside: no extension, an extension the
// MIME database does not know, a binary's magic under a text's name.
void WriteUntellingFiles(const TempDir& dir) {
    dir.Write("notes", "plain words with no extension to name them\n");
    dir.Write("data.zzq", "whatever this is\n");
    dir.Write("program.txt", std::string("\x7f" "ELF\x02\x01\x01", 7));
}

TEST(RawFolderModel, GivesEveryKindOfEntryAnIconAndATypeWithoutOpeningIt) {
    TempDir dir;
    WriteUntellingFiles(dir);
    MakeFifo(dir / "pipe");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("notes", dir / "link");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    OpenWatch watch(dir.Path());

    RawFolderModel model;
    const Watchdog dog(60, "the folder's model, opening the FIFO");
    ASSERT_EQ(model.Load(dir.Path(), false), 0);
    // The FIFO and the dangling link are system entries, which the dialog does not show.
    std::set<std::string> listed;
    QString folderType, textType;
    for (int r = 0; r < model.rowCount(); ++r) {
        const std::string name = model.Entry(r).name;
        SCOPED_TRACE(name);
        listed.insert(name);
        EXPECT_FALSE(model.data(model.index(r, RawFolderModel::kName), Qt::DecorationRole).value<QIcon>().isNull());
        const QString type = model.data(model.index(r, RawFolderModel::kType), Qt::DisplayRole).toString();
        EXPECT_FALSE(type.isEmpty());
        if (name == "folder") folderType = type;
        if (name == "program.txt") textType = type;
    }
    EXPECT_EQ(listed, (std::set<std::string>{"notes", "data.zzq", "program.txt", "folder", "link"}));
    // A folder and a text are told apart, by kind and by name.
    EXPECT_NE(folderType, textType);
    EXPECT_EQ(watch.Touched(), std::set<std::string>{});
}

// Sorted as Qt's file model sorted: folders first, then by the column (names by the collator,
// which here, in any locale, orders a, b, c); descending reverses the whole order. The view's
// current row stays on its entry.
TEST(RawFolderModel, SortsAsQtsModelDidAndKeepsTheCurrentEntry) {
    TempDir dir;
    dir.Write("a", "123");
    dir.Write("b", "1");
    dir.Write("c", "12");
    std::filesystem::create_directory(dir / "z");
    RawFolderModel model;
    ASSERT_EQ(model.Load(dir.Path(), false), 0);
    const auto order = [&model] {
        std::string names;
        for (int r = 0; r < model.rowCount(); ++r) names += model.Entry(r).name;
        return names;
    };
    EXPECT_EQ(order(), "zabc");
    const QPersistentModelIndex current(model.index(2, 0));  // b
    model.sort(RawFolderModel::kSize, Qt::AscendingOrder);
    EXPECT_EQ(order(), "zbca");
    EXPECT_EQ(model.Entry(current.row()).name, "b");
    model.sort(RawFolderModel::kName, Qt::DescendingOrder);
    EXPECT_EQ(order(), "cbaz");
    EXPECT_EQ(model.Entry(current.row()).name, "b");
}

// By type, over more kinds of name than the model's cache of types first holds (it grows while
// the sort looks them up): the types in order, folders first.
TEST(RawFolderModel, SortsByTypeOverManyKindsOfName) {
    TempDir dir;
    const char* known[] = {"txt", "html", "png", "c", "py", "pdf", "zip", "json"};
    for (int i = 0; i < 300; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += i % 3 ? std::string(".") + known[i % 8] : ".x" + std::to_string(i);
        dir.Write(name, "");
    }
    std::filesystem::create_directory(dir / "folder");
    RawFolderModel model;
    ASSERT_EQ(model.Load(dir.Path(), false), 0);
    model.sort(RawFolderModel::kType, Qt::AscendingOrder);
    ASSERT_EQ(model.rowCount(), 301);
    EXPECT_TRUE(model.Entry(0).folder);
    for (int r = 2; r < model.rowCount(); ++r) {
        const QString before = model.data(model.index(r - 1, RawFolderModel::kType), Qt::DisplayRole).toString();
        const QString here = model.data(model.index(r, RawFolderModel::kType), Qt::DisplayRole).toString();
        ASSERT_LE(before.compare(here), 0) << r;
    }
}

// The window with the file dialog to come: an error box none of these tests expects fails the
// test with its message instead of waiting for a click.
class InTheFileDialog : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        FailOnErrorBoxes();
    }
};

class FileDialogListing : public InTheFileDialog {
protected:
    struct Listing {
        bool loaded = false;  // the dialog shows the folder
        int rows = -1;        // the entries it shows there
        int untyped = 0;      // of those, the ones with no type in the Type column
    };

    // Clicks Button1 and, in the dialog, types the folder's path and Enter, as a user goes to a
    // folder; once the listing is complete (`rows` entries when given), types `entry`'s path
    // (the dialog completes and selects it), then cancels.
    static Listing ListInTheDialog(const std::string& folderPath, const std::string& entry, int rows = -1) {
        const QString folder = QDir::cleanPath(QString::fromStdString(folderPath));
        Listing out;
        QElapsedTimer waited;
        driver::Soon([&] {
            FileDialog* dialog = driver::VisibleFileDialog();
            if (!dialog) return false;
            RawFolderModel* model = dialog->Model();
            QLineEdit* name = dialog->NameBox();
            name->selectAll();
            driver::PasteInto(name, folder + QLatin1Char('/'));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(name, &enter);
            waited.start();
            driver::Soon([&out, &waited, folder, entry, rows, model, name] {
                out.loaded = QString::fromStdString(model->Folder()) == folder;
                const int shown = out.loaded ? model->rowCount() : -1;
                const bool complete = out.loaded && (rows < 0 || shown == rows);
                if (!complete && waited.elapsed() < uitest::kPatienceMs) return false;
                if (!complete) {
                    ADD_FAILURE() << "the dialog's listing of " << folder.toStdString() << " was not complete within "
                                  << uitest::kPatienceMs / 1000 << " s: " << shown << " entries, " << (out.loaded ? "" : "not ") << "loaded";
                }
                out.rows = shown;
                for (int r = 0; r < shown; ++r) {
                    if (model->data(model->index(r, RawFolderModel::kType), Qt::DisplayRole).toString().isEmpty()) ++out.untyped;
                }
                name->selectAll();
                driver::PasteInto(name, folder + QLatin1Char('/') + QString::fromStdString(entry));
                QApplication::processEvents();
                driver::CancelFileDialog();
                return true;
            });
            return true;
        });
        Form1->Button1->Click();
        QApplication::processEvents();
        return out;
    }
};

TEST_F(FileDialogListing, AFolderWithAFifoAndFilesOfNoTellingNameIsListedUnopened) {
    TempDir dir;
    WriteUntellingFiles(dir);
    MakeFifo(dir / "pipe");
    OpenWatch watch(dir.Path());
    const Watchdog dog(120, "listing a folder holding a FIFO in the file dialog");
    // The FIFO is a system entry, which the dialog does not show; it is still looked at.
    const Listing listing = ListInTheDialog(dir.Path(), "pipe", 3);
    EXPECT_TRUE(listing.loaded);
    EXPECT_EQ(listing.rows, 3);
    EXPECT_EQ(listing.untyped, 0);
    EXPECT_EQ(watch.Touched(), std::set<std::string>{});
}

// As root, /proc/kmsg blocks its reader until the kernel logs something; others cannot open it.
TEST_F(FileDialogListing, ProcIsListedWithoutBlocking) {
    if (!std::filesystem::exists("/proc/self")) GTEST_SKIP() << "no /proc here";
    const Watchdog dog(120, "listing /proc in the file dialog");
    const Listing listing = ListInTheDialog("/proc", "kmsg");
    EXPECT_TRUE(listing.loaded);
    EXPECT_GT(listing.rows, 0);
    EXPECT_EQ(listing.untyped, 0);
}

TEST_F(FileDialogListing, TenThousandFilesAreListedUnread) {
    TempDir dir;
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) dir.Write("file" + std::to_string(i), "x");
    OpenWatch watch(dir.Path());
    const Watchdog dog(240, "listing 10,000 files in the file dialog");
    const Listing listing = ListInTheDialog(dir.Path(), "file9999", kFiles);
    EXPECT_TRUE(listing.loaded);
    EXPECT_EQ(listing.rows, kFiles);
    EXPECT_EQ(listing.untyped, 0);
    EXPECT_EQ(watch.Touched(), std::set<std::string>{});
}

// Qt sizes the detail view's columns for sample texts ("128.88 GB", "mp3Folder", "10/29/81
// 02:02PM"), so a size, a type or a date longer than those was cut. At the dialog's first listing
// every column is as wide as what it shows.
TEST_F(InTheFileDialog, TheFileDialogsColumnsShowWholeSizesTypesAndDatesAtItsFirstListing) {
    TempDir dir;
    dir.Write("notes.txt", "x");
    std::filesystem::resize_file(dir.Write("big.txt", ""), 1234567);  // sparse
    Form1->OpenDialog1->SetInitialDir(dir.Path());
    bool checked = false;
    QElapsedTimer waited;
    waited.start();
    driver::Soon([&] {
        FileDialog* dialog = driver::VisibleFileDialog();
        if (!dialog) return false;
        QTreeView* tree = dialog->List();
        std::string cut;
        const bool listed = dialog->Folder() == dir.Path() && dialog->Model()->rowCount() == 2;
        for (int column = 0; column < tree->header()->count(); ++column) {
            const int width = tree->header()->sectionSize(column);
            const int wants = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(column);  // public there
            if (width < wants) cut += " column " + std::to_string(column) + ": " + std::to_string(width) + " < " + std::to_string(wants);
        }
        if ((!listed || !cut.empty()) && waited.elapsed() < uitest::kPatienceMs) return false;
        EXPECT_TRUE(listed) << "the folder was not listed within " << uitest::kPatienceMs / 1000 << " s";
        EXPECT_EQ(cut, "");
        checked = true;
        driver::CancelFileDialog();
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    EXPECT_TRUE(checked);
}

// The places beside the list, as in Qt's dialog: a click on one enters it.
TEST_F(InTheFileDialog, TheFileDialogsPlacesEnterTheRootAndTheHomeFolder) {
    const char* home = std::getenv("HOME");
    std::vector<std::string> entered;
    driver::Soon([&entered] {
        FileDialog* dialog = driver::VisibleFileDialog();
        if (!dialog) return false;
        auto* places = dialog->findChild<QListWidget*>(QStringLiteral("sidebar"));
        for (int i = 0; places && i < places->count(); ++i) {
            driver::ClickAt(places->viewport(), places->visualItemRect(places->item(i)).center());
            entered.push_back(dialog->Folder());
        }
        driver::CancelFileDialog();
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    EXPECT_EQ(entered, (std::vector<std::string>{"/", home && *home ? home : "/"}));
}

// A stored Filter: the list shows folders and the files of the type chosen, the first at the start.
TEST_F(InTheFileDialog, TheFileDialogShowsTheFilesOfTheTypeChosen) {
    TempDir dir;
    dir.Write("a.txt", "a");
    dir.Write("b.dat", "b");
    std::filesystem::create_directory(dir / "sub");
    Form1->OpenDialog1->SetFilter("Text files|*.txt|All files|*");
    Form1->OpenDialog1->SetInitialDir(dir.Path());
    std::vector<std::string> shown;
    QStringList offered;
    driver::Soon([&] {
        FileDialog* dialog = driver::VisibleFileDialog();
        if (!dialog) return false;
        const auto listed = [dialog] {
            std::string names;
            for (int r = 0; r < dialog->Model()->rowCount(); ++r) names += dialog->Model()->Entry(r).name + " ";
            return names;
        };
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; types && i < types->count(); ++i) offered << types->itemText(i);
        shown.push_back(listed());
        if (types) {
            types->setCurrentIndex(1);
            emit types->activated(1);
        }
        shown.push_back(listed());
        driver::CancelFileDialog();
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(shown, (std::vector<std::string>{"sub a.txt ", "sub a.txt b.dat "}));
}

// A folder entered from the list empties the name box. The list takes the focus again when the
// window is activated anew (the user went to another window and back) and moves to its first row
// then, choosing nothing: the box must stay as it was, or a name typed next is added to a file's
// name no one chose (the box held "first.txt", and "other.txt" typed made "first.txtother.txt").
TEST_F(InTheFileDialog, TheNameBoxKeepsItsTextWhenTheWindowIsActivatedAgain) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    dir.Write("sub/first.txt", "first");
    Form1->OpenDialog1->SetInitialDir(dir.Path());
    std::string held = "(not read)";
    bool chose = true;
    driver::Soon([&] {
        FileDialog* d = driver::VisibleFileDialog();
        if (!d) return false;
        d->List()->setFocus(Qt::TabFocusReason);
        for (const int key : {Qt::Key_Home, Qt::Key_Return}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(d->List(), &press);
        }
        EXPECT_EQ(d->Folder(), dir / "sub");
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(d);
        held = d->NameBox()->text().toStdString();
        chose = d->List()->selectionModel()->hasSelection();
        driver::CancelFileDialog();
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    EXPECT_EQ(held, "");
    EXPECT_FALSE(chose);
}

// Back and Forward walk the folders the dialog has shown, as in Qt's dialog; Up is the parent.
TEST_F(InTheFileDialog, TheFileDialogGoesBackAndForwardThroughTheFoldersShown) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub/deeper");
    Form1->OpenDialog1->SetInitialDir(dir.Path());
    std::vector<std::string> went;
    driver::Soon([&] {
        FileDialog* d = driver::VisibleFileDialog();
        if (!d) return false;
        const auto press = [d](const char* button) { driver::ClickOn(d->findChild<QWidget*>(QLatin1String(button))); };
        d->NameBox()->selectAll();
        driver::PasteInto(d->NameBox(), QStringLiteral("sub/deeper/"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(d->NameBox(), &enter);
        went.push_back(d->Folder());
        press("backButton");
        went.push_back(d->Folder());
        press("forwardButton");
        went.push_back(d->Folder());
        press("toParentButton");
        went.push_back(d->Folder());
        press("backButton");
        went.push_back(d->Folder());
        driver::CancelFileDialog();
        return true;
    });
    Form1->Button1->Click();
    QApplication::processEvents();
    const std::string deeper = dir / "sub/deeper";
    EXPECT_EQ(went, (std::vector<std::string>{deeper, dir.Path(), deeper, dir / "sub", deeper}));
}

}  // namespace
}  // namespace bytefold
