// What the message loop does with what reaches it: a window manager's close that the window
// system held back while a run worked, and errors that escape an event handler.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestWindow.h"
#include "core/Exceptions.h"
#include "view/XcbAtom.h"

namespace bytefold {
namespace {

using uitest::Form1Test;

// ---- A close held back during a run ----

// The key that types `keysym` on this server's keyboard, or 0.
xcb_keycode_t KeycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t found = 0;
    for (int k = 0; k < count && !found; ++k) {
        if (syms[k * map->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    }
    free(map);
    return found;
}

// A key pressed and released in `window`, as the X server reports a key typed there.
void SendKey(xcb_connection_t* c, xcb_window_t window, xcb_keycode_t key) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (const uint8_t type : {uint8_t{XCB_KEY_PRESS}, uint8_t{XCB_KEY_RELEASE}}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = key;
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = window;
        event.child = XCB_WINDOW_NONE;
        event.same_screen = 1;
        xcb_send_event(c, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
}

// Notes (and takes) the client message of type `mark` when Qt's X11 layer handles it: the X
// server keeps the order of what one client sends, so whatever was sent before it has been
// taken from the queue by then, handled or held back.
class MarkSeen final : public QAbstractNativeEventFilter {
public:
    explicit MarkSeen(xcb_atom_t mark) : mark_(mark) { qApp->installNativeEventFilter(this); }
    ~MarkSeen() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        if (reinterpret_cast<const xcb_client_message_event_t*>(event)->type != mark_) return false;
        seen = true;
        return true;
    }
    xcb_atom_t Type() const { return mark_; }
    bool seen = false;

private:
    xcb_atom_t mark_;
};

// Notes a close request that reaches the form, and refuses it so that the test's process goes on.
class CloseSeen final : public QObject {
public:
    explicit CloseSeen(QWidget* form) { form->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        closed = true;
        event->ignore();
        return true;
    }
    bool closed = false;
};

// Qt's X11 layer counts a window manager's close (WM_DELETE_WINDOW) as user input: while events
// are processed without input, as at the start of a run, it keeps the close aside with the keys
// and clicks, and takes them back only the next time its event source is woken. Once the run is
// over, with nothing else happening, the close must still end the program, and a key typed
// during the run must have been dropped, not typed into the view whenever something next comes.
TEST_F(Form1Test, InputHeldBackDuringARunIsDealtWithWhenTheRunEnds) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Qt's X11 platform (ui_test_on_x11)";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    const auto window = static_cast<xcb_window_t>(Form1->Widget()->winId());
    const xcb_keycode_t x = KeycodeOf(c, 'x');
    ASSERT_NE(x, 0) << "no key types x on this server";
    MarkSeen mark(InternAtom(c, "_BYTEFOLD_TEST_MARK"));
    CloseSeen form(Form1->Widget());
    Form1->RichEdit1->View().setFocus();

    // Sends `key` (if any), a close and the mark, and processes the window system's events
    // without input until the mark has been handled.
    const auto sendAndExcludeInputUntilMarked = [&](xcb_keycode_t key, bool close) {
        mark.seen = false;
        if (key) SendKey(c, window, key);
        if (close) SendClientMessage(c, window, InternAtom(c, "WM_PROTOCOLS"), {InternAtom(c, "WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
        SendClientMessage(c, window, mark.Type(), {0, XCB_CURRENT_TIME});
        xcb_flush(c);
        for (const QDeadlineTimer deadline(uitest::kPatienceMs); !mark.seen && !deadline.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (!mark.seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return mark.seen;
    };

    // Outside a run the key types, once input is taken again: the key reaches the view.
    ASSERT_TRUE(sendAndExcludeInputUntilMarked(x, false)) << "the X server's messages never arrived";
    EXPECT_EQ(Form1->RichEdit1->Text(), "");
    QAbstractEventDispatcher::instance()->wakeUp();
    for (const QDeadlineTimer deadline(uitest::kPatienceMs); Form1->RichEdit1->Text().empty() && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(Form1->RichEdit1->Text(), "x");

    // During a run: the key and the close are kept aside, and once more events are processed
    // without input, so that no wake-up is left over.
    Application->BeginBusy();
    ASSERT_TRUE(sendAndExcludeInputUntilMarked(x, true)) << "the X server's messages never arrived";
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    EXPECT_FALSE(form.closed) << "the close was not kept aside: this Qt does not count it as input";
    Application->EndBusy();
    EXPECT_TRUE(form.closed) << "the close stayed aside after the run";
    // Whatever comes next finds no key left over from the run.
    QAbstractEventDispatcher::instance()->wakeUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(Form1->RichEdit1->Text(), "x") << "a key typed during the run was typed after it";
}

// ---- Errors that escape an event handler ----

// Every error an event handler lets out reaches the error box with the program's message for it,
// whether Qt delivered the event or the handler ran through Dispatch (as Button1's click does).
struct Escape {
    const char* what;
    std::function<void()> raise;
    std::string shown;  // the box's text
};

const Escape kEscapes[] = {
    {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory."},
    {"an array too long to allocate", [] { throw std::bad_array_new_length(); }, "Out of memory."},
    {"the program's own error", [] { throw EDivByZero("Division by zero"); }, "Division by zero."},
    {"another standard error", [] { throw std::runtime_error("stack exhausted"); }, "stack exhausted."},
};

void PrintTo(const Escape& e, std::ostream* os) { *os << e.what; }

// An object whose handler of user events raises the row's error.
class Raiser final : public QObject {
public:
    explicit Raiser(const std::function<void()>& raise) : raise_(raise) {}
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) raise_();
        return QObject::event(event);
    }

private:
    std::function<void()> raise_;
};

class EscapingError : public Form1Test, public ::testing::WithParamInterface<Escape> {
protected:
    // The text of the box that `act` shows, read and closed while it is up.
    static std::optional<std::string> BoxShownBy(const std::function<void()>& act) {
        std::optional<driver::MessageBoxContent> box;
        driver::ReadAndCloseMessageBoxSoon(box);
        act();
        if (!ProcessEventsUntil([&box] { return box.has_value(); })) return std::nullopt;  // the caller's expectation fails
        return box->text.toStdString();
    }
};

TEST_P(EscapingError, ReachesTheErrorBoxAsTheProgramNamesIt) {
    const Escape& e = GetParam();
    Raiser raiser(e.raise);
    EXPECT_EQ(BoxShownBy([&] { QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User)); }), e.shown) << "delivered by Qt";
    EXPECT_EQ(BoxShownBy([&] { Dispatch(e.raise); }), e.shown) << "through Dispatch";
}

INSTANTIATE_TEST_SUITE_P(Each, EscapingError, ::testing::ValuesIn(kEscapes), testutil::NamedByWhat());

}  // namespace
}  // namespace bytefold
