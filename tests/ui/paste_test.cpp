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
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/TestTuning.h"
#include "ClipboardReading.h"
#include "TestWindow.h"
#include "view/Big5.h"
#include "ProgressBox.h"
#include "forms/RunProgress.h"
#include "view/SelectionFetch.h"
#include "view/ViewClipboard.h"
#include "view/XcbAtom.h"

namespace bytefold {
namespace {

using uitest::AwkwardText;
using uitest::ViewKeysTest;
using testutil::TempDir;

class Paste : public ViewKeysTest {
protected:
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
// a property of type UTF8_STRING) and answers in one of the ways below. Its list of targets names
// `targets.before` other atoms ahead of the offered type, in one property or by INCR. As xclip
// does, it serves one INCR transfer at a time: a request that comes meanwhile waits for its end.
struct TargetList {
    std::size_t before = 0;
    bool incr = false;
    bool unreadable = false;  // its answer names a property that cannot be read (no such atom)
};
class PeerOwner {
public:
    enum class Way {
        Whole,         // the whole text in one property
        Incr,          // INCR, `chunk` bytes a property
        IncrThenStop,  // INCR, one chunk, then nothing more
        IncrThenGone,  // INCR, one chunk, then its window is destroyed
        Refuse,        // a SelectionNotify naming no property
        // Lies, told for the list of targets and for the text alike:
        Unset,       // a SelectionNotify naming the property asked for, never set
        Elsewhere,   // a SelectionNotify naming another property, never set either
        Unreadable,  // a SelectionNotify naming a property that cannot be read (no such atom)
    };
    PeerOwner(std::string bytes, const char* type, Way way, std::size_t chunk = 4096, std::chrono::milliseconds pause = {},
              const char* selection = "CLIPBOARD", TargetList targets = {})
        : bytes_(std::move(bytes)), way_(way), chunk_(chunk), pause_(pause), targets_(targets) {
        c_ = xcb_connect(nullptr, nullptr);
        window_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        const std::string names = type;
        const std::size_t equals = names.find('=');
        type_ = Atom(names.substr(0, equals).c_str());
        as_ = equals == std::string::npos ? type_ : Atom(names.substr(equals + 1).c_str());
        targetsAtom_ = Atom("TARGETS");
        incr_ = Atom("INCR");
        elsewhere_ = Atom("BYTEFOLD_TEST_NEVER_SET");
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
    // An INCR transfer under way: what is sent, and where it has got.
    struct Sending {
        std::string bytes;
        xcb_atom_t type;
        std::uint8_t format;
        bool text;
        std::size_t at = 0;
    };
    // Far above any atom the server has made.
    static constexpr xcb_atom_t kNoSuchAtom = 0x1fffffff;

    xcb_atom_t Atom(const char* name) { return InternAtom(c_, name); }
    void Notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
        xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, SelectionNotify(r, property).data());
    }
    void Put(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::string_view bytes) {
        const auto units = static_cast<std::uint32_t>(bytes.size() / (format / 8));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, format, units, bytes.data());
    }
    // The answer to one request: the bytes in the property at once, or an INCR transfer started.
    void Answer(const xcb_selection_request_event_t& r, Sending sending, bool incr, std::map<std::pair<xcb_window_t, xcb_atom_t>, Sending>& transfers) {
        if (way_ == Way::Unset || way_ == Way::Elsewhere || way_ == Way::Unreadable) {
            Notify(r, way_ == Way::Unset ? r.property : way_ == Way::Elsewhere ? elsewhere_ : kNoSuchAtom);
            return;
        }
        if (!incr) {
            Put(r.requestor, r.property, sending.type, sending.format, sending.bytes);
        } else {
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &mask);
            const auto size = static_cast<std::uint32_t>(sending.bytes.size());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &size);
            transfers[{r.requestor, r.property}] = std::move(sending);
        }
        Notify(r, r.property);
    }
    void Serve() {
        std::map<std::pair<xcb_window_t, xcb_atom_t>, Sending> transfers;
        std::deque<xcb_selection_request_event_t> waiting;
        while (!stop_) {
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 10);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const int kind = event->response_type & 0x7f;
                if (kind == XCB_SELECTION_REQUEST) {
                    waiting.push_back(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                } else if (kind == XCB_PROPERTY_NOTIFY) {
                    const auto& n = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                    const auto found = transfers.find({n.window, n.atom});
                    if (found != transfers.end() && n.state == XCB_PROPERTY_DELETE) Continue(found, transfers);
                }
                std::free(event);
                for (; transfers.empty() && !waiting.empty(); waiting.pop_front()) Serve(waiting.front(), transfers);
            }
            xcb_flush(c_);
        }
    }
    void Serve(const xcb_selection_request_event_t& r, std::map<std::pair<xcb_window_t, xcb_atom_t>, Sending>& transfers) {
        if (r.target == targetsAtom_ && targets_.unreadable) {
            Notify(r, kNoSuchAtom);
        } else if (r.target == targetsAtom_) {
            std::vector<xcb_atom_t> list(targets_.before + 2, XCB_ATOM_INTEGER);
            list.front() = targetsAtom_;
            list.back() = type_;
            std::string bytes(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(xcb_atom_t));
            Answer(r, Sending{std::move(bytes), XCB_ATOM_ATOM, 32, false}, targets_.incr, transfers);
        } else if (r.target != type_ || way_ == Way::Refuse) {
            Notify(r, XCB_ATOM_NONE);
        } else {
            ++served_;
            Answer(r, Sending{bytes_, as_, 8, true}, way_ != Way::Whole, transfers);
        }
    }
    // The next chunk of an INCR transfer, once the requestor has taken the one before.
    template <class Found, class Transfers>
    void Continue(Found found, Transfers& transfers) {
        Sending& s = found->second;
        if (s.text && s.at > 0 && way_ == Way::IncrThenStop) {
            transfers.erase(found);
        } else if (s.text && s.at > 0 && way_ == Way::IncrThenGone) {
            transfers.erase(found);
            xcb_destroy_window(c_, window_);
        } else {
            if (s.text && pause_.count() > 0) std::this_thread::sleep_for(pause_);
            const std::size_t n = std::min(chunk_, s.bytes.size() - s.at);
            Put(found->first.first, found->first.second, s.type, s.format, std::string_view(s.bytes).substr(s.at, n));
            s.at += n;
            if (n == 0) transfers.erase(found);
        }
    }

    std::string bytes_;
    Way way_;
    std::size_t chunk_;
    std::chrono::milliseconds pause_;
    TargetList targets_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t type_ = XCB_ATOM_NONE, as_ = XCB_ATOM_NONE, targetsAtom_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, elsewhere_ = XCB_ATOM_NONE;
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
        testutil::TestTuning().pasteStallMilliseconds.store(-1);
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
    MiddleClickIntoTwoLines();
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
    testutil::TestTuning().pasteStallMilliseconds.store(1000);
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
        {"its answers name the property asked for, never set", "UTF8_STRING", Way::Unset, messages::PasteRefused},
        {"its answers name another property, never set", "UTF8_STRING", Way::Elsewhere, messages::PasteRefused},
        {"its answers name a property that cannot be read", "UTF8_STRING", Way::Unreadable, messages::PasteRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerOwner peer(text, c.type, c.way);
        WaitForOtherOwner();
        ExpectPasteFailsWith(c.message);
    }
}

// An owner's list of targets is read whole, however long, up to a million atoms: its text targets
// are found wherever they stand, in one property read a slice at a time or sent by INCR. Past a
// million atoms it is read no further, and the owner is asked for UTF-8 as one that cannot list
// them is, as is one whose list cannot be read.
TEST_F(OtherProgram, TheListOfTargetsIsReadWholeUpToAMillionAtoms) {
    testutil::TestTuning().pasteStallMilliseconds.store(1000);
    struct Case {
        const char* what;
        const char* type;
        TargetList targets;
        std::string expected;  // pasted; else the error
        std::string_view message;
    };
    const Case cases[] = {
        {"100,001 atoms ahead of UTF-8, in one property", "UTF8_STRING", {100001, false}, "text", ""},
        {"100,001 atoms ahead of Latin-1, by INCR", "STRING", {100001, true}, "caf?", ""},
        {"a million atoms ahead of Latin-1, in one property", "STRING", {1000000, false}, "", messages::PasteRefused},
        {"a list that cannot be read", "UTF8_STRING", {0, false, true}, "text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerOwner peer(c.expected == "text" ? "text" : "caf\xe9", c.type, PeerOwner::Way::Whole, 4096, {}, "CLIPBOARD", c.targets);
        WaitForOtherOwner();
        doc().SetText("kept");
        doc().SetSelStart(4);
        const std::vector<std::string> errors = PasteKey();
        if (c.message.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(ViewText(), "kept" + c.expected);
            EXPECT_EQ(peer.Served(), 1);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.message);
            EXPECT_EQ(ViewText(), "kept");
        }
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
        ExpectEscapeStopsThePaste(way.escape);
    }
}

}  // namespace
}  // namespace bytefold
