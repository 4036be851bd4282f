// Pastes into the view: a copy made in the program inserted as its pieces, and another X11
// program's text read by the program itself, a block at a time, from owners that behave and
// owners that do not.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "TestWindow.h"
#include "view/Big5.h"
#include "ProgressBox.h"
#include "forms/RunProgress.h"
#include "view/SelectionFetch.h"
#include "view/ViewClipboard.h"
#include "view/XcbAtom.h"

namespace bytefold {
namespace {

using uitest::Form1Test;
using testutil::TempDir;

class Paste : public Form1Test {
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
};

// A copy made in the program goes back in as the pieces it holds, not as bytes copied out of them:
// the bytes are the copy's exactly, they take the colour of the byte before them as typed bytes do,
// and undo and redo take the paste back and make it again.
TEST_F(Paste, OwnCopyInsertsItsPiecesAndUndoTakesThemBack) {
    TempDir dir;
    Form1->Edit1->SetText("3");
    Click(dir.Write("run.txt", "abcdefg\xa4\xa4h"));
    const std::string shown = ViewText();
    const auto colours = Coloured();
    ASSERT_FALSE(colours.empty());
    struct Case {
        const char* what;
        Pos from, count;  // what is copied
        Pos at, over;     // where it is pasted, over how many bytes
    };
    const Case cases[] = {
        {"all of a run's chunks, at the end", 0, static_cast<Pos>(shown.size()), static_cast<Pos>(shown.size()), 0},
        {"a middle part, over a selection of the text", 4, 7, 1, 5},
        {"a part, into itself at its start", 2, 6, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc().SetSelection(c.from, c.from + c.count);
        Press(Qt::Key_C, Qt::ControlModifier);
        doc().SetSelection(c.at, c.at + c.over);
        const std::string before = ViewText();
        EXPECT_TRUE(PasteKey().empty());
        const std::string copied = shown.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.count));
        std::string expected = before;
        expected.replace(static_cast<std::size_t>(c.at), static_cast<std::size_t>(c.over), copied);
        EXPECT_EQ(ViewText(), expected);
        EXPECT_EQ(doc().SelStart(), c.at + c.count);
        const TColor inherited = c.at > 0 ? doc().ColourAt(c.at - 1) : doc().DefaultColour();
        for (Pos p = c.at; p < c.at + c.count; ++p) ASSERT_EQ(doc().ColourAt(p), inherited) << "at " << p;
        Press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(ViewText(), before);
        Press(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(ViewText(), expected);
        Press(Qt::Key_Z, Qt::ControlModifier);
    }
    EXPECT_EQ(ViewText(), shown);
    EXPECT_EQ(Coloured(), colours);
}

// Another program holding the clipboard, played by a thread of the test on a connection of its
// own: it offers `bytes` as the target `type` ("TEXT=UTF8_STRING": the target TEXT, answered with
// a property of type UTF8_STRING) and answers in one of the ways below.
class PeerOwner {
public:
    enum class Way {
        Whole,         // the whole text in one property
        Incr,          // INCR, `chunk` bytes a property
        IncrThenStop,  // INCR, one chunk, then nothing more
        IncrThenGone,  // INCR, one chunk, then its window is destroyed
        Refuse,        // a SelectionNotify naming no property
    };
    PeerOwner(std::string bytes, const char* type, Way way, std::size_t chunk = 4096, std::chrono::milliseconds pause = {},
              const char* selection = "CLIPBOARD")
        : bytes_(std::move(bytes)), way_(way), chunk_(chunk), pause_(pause) {
        c_ = xcb_connect(nullptr, nullptr);
        window_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        const std::string names = type;
        const std::size_t equals = names.find('=');
        type_ = Atom(names.substr(0, equals).c_str());
        as_ = equals == std::string::npos ? type_ : Atom(names.substr(equals + 1).c_str());
        targets_ = Atom("TARGETS");
        incr_ = Atom("INCR");
        xcb_set_selection_owner(c_, window_, Atom(selection), XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PeerOwner() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    // Requests of the offered type answered (the list of targets not counted).
    int Served() const { return served_; }

private:
    xcb_atom_t Atom(const char* name) { return InternAtom(c_, name); }
    void Notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = property;
        char wire[32] = {};
        std::memcpy(wire, &n, sizeof n);
        xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
    }
    void Put(xcb_window_t w, xcb_atom_t property, std::string_view bytes) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, as_, 8, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }
    void Serve() {
        using Key = std::pair<xcb_window_t, xcb_atom_t>;
        std::map<Key, std::size_t> sending;  // INCR transfers: where each has got
        while (!stop_) {
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 10);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const int kind = event->response_type & 0x7f;
                if (kind == XCB_SELECTION_REQUEST) {
                    const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                    if (r.target == targets_) {
                        const xcb_atom_t list[2] = {targets_, type_};
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2, list);
                        Notify(r, r.property);
                    } else if (r.target != type_ || way_ == Way::Refuse) {
                        Notify(r, XCB_ATOM_NONE);
                    } else if (way_ == Way::Whole) {
                        ++served_;
                        Put(r.requestor, r.property, bytes_);
                        Notify(r, r.property);
                    } else {
                        ++served_;
                        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &mask);
                        const auto size = static_cast<std::uint32_t>(bytes_.size());
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &size);
                        sending[{r.requestor, r.property}] = 0;
                        Notify(r, r.property);
                    }
                } else if (kind == XCB_PROPERTY_NOTIFY) {
                    const auto& n = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                    const auto found = sending.find({n.window, n.atom});
                    if (found != sending.end() && n.state == XCB_PROPERTY_DELETE) {
                        std::size_t& at = found->second;
                        if (at > 0 && way_ == Way::IncrThenStop) {
                            sending.erase(found);
                        } else if (at > 0 && way_ == Way::IncrThenGone) {
                            sending.erase(found);
                            xcb_destroy_window(c_, window_);
                        } else {
                            if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
                            const std::size_t n = std::min(chunk_, bytes_.size() - at);
                            Put(found->first.first, found->first.second, std::string_view(bytes_).substr(at, n));
                            at += n;
                            if (n == 0) sending.erase(found);
                        }
                    }
                }
                std::free(event);
            }
            xcb_flush(c_);
        }
    }

    std::string bytes_;
    Way way_;
    std::size_t chunk_;
    std::chrono::milliseconds pause_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t type_ = XCB_ATOM_NONE, as_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

class OtherProgram : public Paste {
protected:
    void SetUp() override {
        Paste::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X11 (runs on Xvfb)";
    }
    void TearDown() override {
        SetPasteStallForTesting(-1);
        Paste::TearDown();
    }
    // Until another program holds the clipboard (or the primary selection) and Qt has heard of it.
    static void WaitForOtherOwner(bool primary = false) {
        xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_atom_t selection = XCB_ATOM_PRIMARY;
        if (!primary) {
            xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
            ASSERT_NE(atom, nullptr);
            selection = atom->atom;
            std::free(atom);
        }
        const auto owned = [c, selection, primary] {
            xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
            const bool any = owner && owner->owner != XCB_NONE;
            std::free(owner);
            QClipboard* clipboard = QGuiApplication::clipboard();
            return any && !(primary ? clipboard->ownsSelection() : clipboard->ownsClipboard());
        };
        ASSERT_TRUE(ProcessEventsUntil(owned)) << "the clipboard never passed to the other program";
    }
};

// UTF-8 of some length, with what a conversion may get wrong at a block's end lying across every
// 4096-byte chunk's end and across the 1 MiB slices a property is read in: a three-byte
// character, a CR and its LF, a four-byte character outside Big5.
std::string AwkwardText(std::size_t size) {
    const std::string pieces[] = {"\xe4\xb8\xad", "\r\n", "\xf0\x9f\x98\x80", "\r", "\xe2\x80\xa8", "\n"};
    std::string text = "a\xe4\xb8\xad\xe6\x96\x87\r\nb\xc3\xa9\rc\xe2\x80\xa9";
    std::size_t next = 0;
    for (std::size_t end = 4096; text.size() < size; end += 4096) {
        const std::string& across = pieces[next++ % std::size(pieces)];
        while (text.size() + 1 < end) text += static_cast<char>('a' + text.size() % 26);
        text += across;  // its first byte before `end`, the rest after
    }
    return text;
}

// Another program's text arrives as the whole text converted at once would (Qt's own reading of
// a small offer, encoded as the view encodes typed text): in one property or in many, whatever a
// block's end cuts, in each form a text can be offered in.
TEST_F(OtherProgram, TextArrivesAsTheWholeTextConvertedAtOnce) {
    using Way = PeerOwner::Way;
    const std::string big = AwkwardText((std::size_t{5} << 20) / 2);
    struct Case {
        const char* what;
        std::string bytes;
        const char* type;
        Way way;
        std::string expected;  // empty: as Qt's reading of the text, encoded
    };
    const Case cases[] = {
        {"a small text in one property", "a\xe4\xb8\xad\xe6\x96\x87\r\nb\nc\rd\xc3\xa9", "UTF8_STRING", Way::Whole, ""},
        {"a big text in INCR chunks", big, "UTF8_STRING", Way::Incr, ""},
        {"a big text in one property, read in slices", big, "UTF8_STRING", Way::Whole, ""},
        {"a bad sequence, a BOM, a zero inside and one at the end", std::string("\xef\xbb\xbfx\xff\xe4\xb8y\0z\0", 11), "UTF8_STRING", Way::Incr, ""},
        {"Latin-1", "caf\xe9\r\n\xa4", "STRING", Way::Whole, "caf?\r\n?"},
        {"TEXT, read as Latin-1 whatever type it comes as", "a\xe4\xb8\xad\r\n\xc3\xa9", "TEXT=UTF8_STRING", Way::Whole, ""},
        {"another bytefold's bytes", std::string("\x80\xa4\r\0\n", 5), kBytesMimeType, Way::Incr, std::string("\x80\xa4\r\0\n", 5)},
    };
    const Big5Codec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerOwner peer(c.bytes, c.type, c.way);
        WaitForOtherOwner();
        const std::string expected = c.expected.empty() ? codec.Encode(QGuiApplication::clipboard()->text()) : c.expected;
        ASSERT_FALSE(expected.empty());
        doc().SetText("<>");
        doc().SetSelStart(1);
        const int before = peer.Served();
        EXPECT_TRUE(PasteKey().empty());
        EXPECT_GT(peer.Served(), before) << "read by Qt, not by the program";
        EXPECT_TRUE(ViewText() == "<" + expected + ">") << "the paste differs from the whole text converted";
        Press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(ViewText(), "<>");
    }
}

// Another program's primary selection, pasted at the pointer by a middle click, is read the same way.
TEST_F(OtherProgram, AMiddleClickPastesAnotherProgramsPrimarySelectionAtThePointer) {
    const std::string text = AwkwardText(std::size_t{1} << 20);
    PeerOwner peer(text, "UTF8_STRING", PeerOwner::Way::Incr, 4096, {}, "PRIMARY");
    WaitForOtherOwner(true);
    doc().SetText("ab\r\ncd");
    const int row = view().TextRect().top() + view().LineHeight() + view().LineHeight() / 2;
    const QPoint second(view().TextRect().left(), row);  // the start of the second line
    QMouseEvent press(QEvent::MouseButtonPress, second, view().mapToGlobal(second), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &press);
    CheckDocument();
    const std::string expected = Big5Codec().Encode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    EXPECT_TRUE(ViewText() == "ab\r\n" + expected + "cd");
    EXPECT_EQ(peer.Served(), 1);
}
// xclip itself, the program people copy big texts with: an INCR transfer of its own chunks.
TEST_F(OtherProgram, XclipsTextArrivesWhole) {
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) GTEST_SKIP() << "needs xclip";
    const std::string text = AwkwardText(std::size_t{3} << 20);
    QProcess process;
    process.start(xclip, {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(process.waitForStarted());
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    WaitForOtherOwner();
    doc().SetText("");
    EXPECT_TRUE(PasteKey().empty());
    EXPECT_TRUE(ViewText() == Big5Codec().Encode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    process.kill();
    process.waitForFinished();
}

// An owner that fails leaves the view as it was, and the error box says what happened.
TEST_F(OtherProgram, AnOwnerThatFailsLeavesTheViewAsItWasAndSaysSo) {
    using Way = PeerOwner::Way;
    SetPasteStallForTesting(1000);
    const std::string text = AwkwardText(std::size_t{1} << 20);
    struct Case {
        const char* what;
        const char* type;
        Way way;
        std::string_view message;
    };
    const Case cases[] = {
        {"it refuses", "UTF8_STRING", Way::Refuse, messages::PasteRefused},
        {"it stops sending", "UTF8_STRING", Way::IncrThenStop, messages::PasteStalled},
        {"it goes away midway", "UTF8_STRING", Way::IncrThenGone, messages::PasteOwnerGone},
        {"it offers no text", "image/png", Way::Whole, messages::PasteNoText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerOwner peer(text, c.type, c.way);
        WaitForOtherOwner();
        doc().SetText("kept");
        const std::vector<std::string> errors = PasteKey();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.message);
        EXPECT_EQ(ViewText(), "kept");
        EXPECT_FALSE(doc().CanUndo());
        EXPECT_EQ(Application->Progress(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// A slow paste keeps the window painted and shows the busy cursor; Escape stops it quietly, with
// nothing of it pasted, whether it reaches the view or the progress box, active and focused.
TEST_F(OtherProgram, EscapeStopsASlowPasteQuietly) {
    struct Way {
        const char* what;
        std::function<bool(RunProgress&)> escape;  // false: not yet, try again
    };
    const Way ways[] = {
        {"Escape sent to the view",
         [this](RunProgress&) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&view(), &press);
             return true;
         }},
        {"Escape typed in the box through the window system", uitest::EscapeInTheBox},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        PeerOwner peer(AwkwardText(std::size_t{4} << 20), "UTF8_STRING", PeerOwner::Way::Incr, 4096, std::chrono::milliseconds(5));
        WaitForOtherOwner();
        doc().SetText("kept");
        bool busy = false, pressed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            RunProgress* progress = Application->Progress();
            if (!progress || pressed) return;
            busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (!progress->Box()) return;  // on once the box shows: half a second in
            pressed = way.escape(*progress);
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
}

}  // namespace
}  // namespace bytefold
