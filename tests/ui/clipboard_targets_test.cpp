// What other X11 programs read from a copy under each target it offers, small or handed over a
// block at a time, and through TARGETS and MULTIPLE (needs Xvfb and xclip; skipped elsewhere).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClipboardReading.h"
#include "TestWindow.h"
#include "view/ViewClipboard.h"
#include "view/XcbAtom.h"

namespace bytefold {
namespace {

using uitest::Copied;
using uitest::Copies;
using uitest::Expected;
using uitest::Form1Test;

// What TARGETS lists, small copy or big: each target, then the ones Qt answers without converting.
std::vector<std::string> ExpectedTargets() {
    std::vector<std::string> names;
    for (const ClipboardTarget& target : kClipboardTargets) names.emplace_back(target.name);
    names.insert(names.end(), {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"});
    return names;
}

class ClipboardTargets : public Form1Test {
protected:
    void SetUp() override {
        Form1Test::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X11 (runs on Xvfb)";
    }
    RichDocument& doc() { return Form1->RichEdit1->Document(); }
    void Press(int key, Qt::KeyboardModifiers mods) {
        Form1->RichEdit1->View().setFocus();
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&Form1->RichEdit1->View(), &press);
    }
    void Copy(const std::string& bytes) {
        doc().SetText(bytes);
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    }
};

class XclipReads : public ClipboardTargets {
protected:
    void SetUp() override {
        ClipboardTargets::SetUp();
        if (IsSkipped()) return;
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xclip_.isEmpty()) GTEST_SKIP() << "needs xclip";
    }
    // What xclip reads from the clipboard under `target`, while this program serves it.
    std::string Read(const char* target) {
        return uitest::ReaderOutput(xclip_, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), QString::fromLatin1(target)}).toStdString();
    }
    QString xclip_;
};

// Every target reads as the whole text converted at once, a small copy (Qt's answer) and a big
// one (handed over a block at a time) alike.
TEST_F(XclipReads, EveryTargetAsTheWholeTextConverts) {
    for (const Copied& copy : Copies()) {
        SCOPED_TRACE(copy.what);
        Copy(copy.bytes);
        for (const ClipboardTarget& target : kClipboardTargets) {
            SCOPED_TRACE(target.name);
            const std::string read = Read(target.name);
            const std::string expected = Expected(target.form, copy);
            EXPECT_EQ(read.size(), expected.size());
            EXPECT_TRUE(read == expected);
        }
    }
}

TEST_F(XclipReads, TargetsListsEveryTargetSmallOrBig) {
    for (const Copied& copy : Copies()) {
        SCOPED_TRACE(copy.what);
        Copy(copy.bytes);
        std::vector<std::string> listed;
        for (const QByteArray& line : QByteArray::fromStdString(Read("TARGETS")).split('\n')) {
            if (!line.isEmpty()) listed.push_back(line.toStdString());
        }
        EXPECT_EQ(listed, ExpectedTargets());
    }
}

// Another client asking for several targets at once (MULTIPLE) of a big copy, as the ICCCM has it:
// a list of (target, property) pairs in the reader's property; each is answered into its own
// property, a text one handed over a block at a time (INCR), and the list is written back with
// None for each pair not answered.
class Multiple : public ClipboardTargets {
protected:
    void SetUp() override {
        ClipboardTargets::SetUp();
        if (IsSkipped()) return;
        peer_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(peer_), 0);
        window_ = xcb_generate_id(peer_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(peer_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(peer_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    }
    void TearDown() override {
        if (peer_) xcb_disconnect(peer_);
        ClipboardTargets::TearDown();
    }
    xcb_atom_t Atom(const std::string& name) { return InternAtom(peer_, name); }
    // The peer's property on its window, read and deleted: its type (None when it is not there)
    // and its bytes.
    std::pair<xcb_atom_t, std::string> Take(xcb_atom_t property) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(peer_, xcb_get_property(peer_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28), nullptr);
        std::pair<xcb_atom_t, std::string> out{XCB_ATOM_NONE, {}};
        if (reply) {
            out.first = reply->type;
            out.second.assign(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(xcb_get_property_value_length(reply)));  // in bytes
        }
        std::free(reply);
        xcb_flush(peer_);
        return out;
    }
    // Waits, while this program's events run, for a new value of the property.
    bool NewValue(xcb_atom_t property) {
        bool seen = false;
        const bool came = Form1Test::ProcessEventsUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(peer_)) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                seen = seen || ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE);
                std::free(event);
            }
            return seen;
        });
        return came;
    }
    // A pair's answer: its type and text, taken through INCR when so answered.
    std::pair<xcb_atom_t, std::string> Answer(xcb_atom_t property) {
        std::pair<xcb_atom_t, std::string> first = Take(property);
        if (first.first != Atom("INCR")) return first;
        std::pair<xcb_atom_t, std::string> all{XCB_ATOM_NONE, {}};
        for (;;) {
            if (!NewValue(property)) {
                ADD_FAILURE() << "a block did not come";
                return all;
            }
            auto [type, block] = Take(property);
            if (type == XCB_ATOM_NONE) continue;  // the notice of the INCR itself, read already
            all.first = type;
            if (block.empty()) return all;
            all.second += block;
        }
    }
    // Asks for the pairs and waits for the answer: the property the owner names (None: refused).
    xcb_atom_t Ask(const std::vector<xcb_atom_t>& pairs, xcb_atom_t list) {
        xcb_change_property(peer_, XCB_PROP_MODE_REPLACE, window_, list, Atom("ATOM_PAIR"), 32, static_cast<std::uint32_t>(pairs.size()), pairs.data());
        xcb_convert_selection(peer_, window_, Atom("CLIPBOARD"), Atom("MULTIPLE"), list, XCB_CURRENT_TIME);
        xcb_flush(peer_);
        xcb_atom_t answer = XCB_ATOM_NONE;
        bool came = false;
        EXPECT_TRUE(Form1Test::ProcessEventsUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(peer_)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    answer = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                    came = true;
                }
                std::free(event);
            }
            return came;
        })) << "no answer to the MULTIPLE";
        return answer;
    }
    std::vector<xcb_atom_t> Pairs(xcb_atom_t list) {
        const std::string value = Take(list).second;
        std::vector<xcb_atom_t> pairs(value.size() / 4);
        std::memcpy(pairs.data(), value.data(), pairs.size() * 4);
        return pairs;
    }
    xcb_connection_t* peer_ = nullptr;
    xcb_window_t window_ = 0;
};

TEST_F(Multiple, EachPairIsAnsweredIntoItsPropertyAndTheOthersNone) {
    const Copied big = Copies().back();
    Copy(big.bytes);
    const xcb_atom_t list = Atom("BYTEFOLD_LIST");
    struct Pair {
        std::string target, property;
        bool answered;
    };
    std::vector<Pair> asked;
    for (const ClipboardTarget& target : kClipboardTargets) asked.push_back({target.name, std::string("BYTEFOLD_") + target.name, true});
    asked.push_back({"TARGETS", "BYTEFOLD_TARGETS", true});
    asked.push_back({"BYTEFOLD_NO_SUCH_TARGET", "BYTEFOLD_NONE", false});
    asked.push_back({"UTF8_STRING", "BYTEFOLD_UTF8_STRING", false});  // a property answered already
    asked.push_back({"UTF8_STRING", "BYTEFOLD_LIST", false});  // the list's own property
    std::vector<xcb_atom_t> pairs;
    for (const Pair& p : asked) pairs.insert(pairs.end(), {Atom(p.target), Atom(p.property)});
    ASSERT_EQ(Ask(pairs, list), list);
    const std::vector<xcb_atom_t> answered = Pairs(list);
    ASSERT_EQ(answered.size(), pairs.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i].target + " into " + asked[i].property);
        EXPECT_EQ(answered[2 * i], pairs[2 * i]);
        EXPECT_EQ(answered[2 * i + 1], asked[i].answered ? pairs[2 * i + 1] : xcb_atom_t{XCB_ATOM_NONE});
    }
    for (const ClipboardTarget& target : kClipboardTargets) {
        SCOPED_TRACE(target.name);
        const auto [type, text] = Answer(Atom(std::string("BYTEFOLD_") + target.name));
        EXPECT_EQ(type, Atom(target.name));
        EXPECT_TRUE(text == Expected(target.form, big));
    }
    const auto [type, targets] = Take(Atom("BYTEFOLD_TARGETS"));
    EXPECT_EQ(type, xcb_atom_t{XCB_ATOM_ATOM});
    std::vector<xcb_atom_t> expected;
    for (const std::string& name : ExpectedTargets()) expected.push_back(Atom(name));
    EXPECT_EQ(targets.size(), expected.size() * 4);
    EXPECT_TRUE(targets.size() == expected.size() * 4 && std::memcmp(targets.data(), expected.data(), targets.size()) == 0);
}

// Each text pair of a MULTIPLE is a reader of its own: past the readers served at once, the rest
// of the pairs are refused (None), not served without bound; the ones served read whole.
TEST_F(Multiple, PairsPastTheReadersServedAtOnceAreRefused) {
    const Copied big = Copies().back();
    Copy(big.bytes);
    std::vector<xcb_atom_t> pairs;
    for (int i = 0; i < 40; ++i) pairs.insert(pairs.end(), {Atom("UTF8_STRING"), Atom("BYTEFOLD_P" + std::to_string(i))});
    const xcb_atom_t list = Atom("BYTEFOLD_LIST");
    ASSERT_EQ(Ask(pairs, list), list);
    const std::vector<xcb_atom_t> answered = Pairs(list);
    ASSERT_EQ(answered.size(), pairs.size());
    std::size_t served = 0;
    for (std::size_t i = 1; i < answered.size(); i += 2) {
        if (answered[i] == XCB_ATOM_NONE) continue;
        ++served;
        EXPECT_TRUE(Answer(answered[i]).second == big.text);
    }
    EXPECT_GE(served, 1u);
    EXPECT_LE(served, 16u);
}

}  // namespace
}  // namespace bytefold
