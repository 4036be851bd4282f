// Copies and pastes on a Wayland session, with wl-copy and wl-paste as the other program: each
// MIME type's bytes of a copy, small or of several blocks, the primary selection both ways, pastes
// over several blocks, owners that fail, Escape during a slow paste. Needs Qt's wayland platform
// (ui_test_on_wayland runs these under a headless sway of their own); skipped elsewhere.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestTuning.h"
#include "ClipboardReading.h"
#include "TestWindow.h"
#include "forms/RunProgress.h"
#include "view/Big5.h"
#include "view/SelectionFetch.h"
#include "view/ViewClipboard.h"
#include "view/WaylandSelection.h"

namespace bytefold {
namespace {

using uitest::AwkwardText;
using uitest::Copied;
using uitest::Copies;
using uitest::Expected;
using uitest::ViewKeysTest;

class Wayland : public ViewKeysTest {
protected:
    void SetUp() override {
        ViewKeysTest::SetUp();
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) GTEST_SKIP() << "needs Qt's wayland platform (ui_test_on_wayland)";
        if (!wayland::Serves(QClipboard::Clipboard)) GTEST_SKIP() << "the compositor offers no data device";
        wlCopy_ = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
        wlPaste_ = QStandardPaths::findExecutable(QStringLiteral("wl-paste"));
        if (wlCopy_.isEmpty() || wlPaste_.isEmpty()) GTEST_SKIP() << "needs wl-clipboard";
    }
    void TearDown() override {
        testutil::TestTuning().pasteStallMilliseconds.store(-1);
        if (owner_) {
            ::kill(static_cast<pid_t>(owner_->processId()), SIGCONT);
            owner_->kill();
            owner_->waitForFinished();
        }
        ViewKeysTest::TearDown();
    }
    // Ctrl+A Ctrl+C of `bytes`, until the compositor hands the program's own offer back to it.
    // The keys are typed for real (wtype): a selection is set with the serial of the input that
    // asked for it, and the compositor refuses one it never gave.
    void CopyAll(const std::string& bytes, QClipboard::Mode mode = QClipboard::Clipboard) {
        doc().SetText(bytes);
        view().setFocus();
        QStringList keys = {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("a")};
        if (mode == QClipboard::Clipboard) keys << QStringLiteral("c");
        QProcess typing;
        typing.start(QStringLiteral("wtype"), keys << QStringLiteral("-m") << QStringLiteral("ctrl"));
        ASSERT_TRUE(ProcessEventsUntil([&] { return typing.state() == QProcess::NotRunning; }));
        ASSERT_TRUE(ProcessEventsUntil([mode] { return wayland::OwnOffer(mode) != nullptr; })) << "the keys never came";
        ASSERT_TRUE(ProcessEventsUntil([mode] {
            const auto now = wayland::Current(mode);
            return now && now->types.contains(QLatin1String(kBytesMimeType));
        })) << "the compositor never took the copy";
    }
    std::string Read(const QStringList& arguments) { return uitest::ReaderOutput(wlPaste_, arguments).toStdString(); }
    // wl-copy ARGUMENTS holding `text`, until the program hears of its offer.
    void Own(const std::string& text, const QStringList& arguments, QClipboard::Mode mode = QClipboard::Clipboard) {
        // An owner killed just before may still be listed: the new owner's offer is a later one.
        const std::optional<wayland::Incoming> before = wayland::Current(mode);
        const std::uint64_t old = before ? before->id : 0;
        owner_ = std::make_unique<QProcess>();
        owner_->start(wlCopy_, QStringList{QStringLiteral("-f")} + arguments);
        ASSERT_TRUE(owner_->waitForStarted());
        owner_->write(text.data(), static_cast<qint64>(text.size()));
        owner_->closeWriteChannel();
        ASSERT_TRUE(ProcessEventsUntil([mode, old] { return wayland::Current(mode) && wayland::Current(mode)->id != old && !wayland::OwnOffer(mode); }))
            << "the selection never passed to wl-copy";
        // wl-copy never offers COMPOUND_TEXT, which the program's own offer lists.
        ASSERT_TRUE(ProcessEventsUntil([mode] { return !wayland::Current(mode)->types.contains(QLatin1String("COMPOUND_TEXT")); }));
    }
    // The owner stops, as a program that hangs does: it answers nothing more.
    void Freeze() { ::kill(static_cast<pid_t>(owner_->processId()), SIGSTOP); }
    QString wlCopy_, wlPaste_;
    std::unique_ptr<QProcess> owner_;
};

// Every MIME type reads as the whole text converted at once, a small copy and one of several
// blocks alike; the list of types is the X11 targets'.
TEST_F(Wayland, EveryTypeOfACopyReadsAsTheWholeTextConverts) {
    for (const Copied& copy : Copies()) {
        SCOPED_TRACE(copy.what);
        CopyAll(copy.bytes);
        QStringList listed = QString::fromStdString(Read({QStringLiteral("-l")})).split('\n', Qt::SkipEmptyParts);
        QStringList names;
        for (const ClipboardTarget& target : kClipboardTargets) names.append(QString::fromLatin1(target.name));
        listed.sort();
        names.sort();
        EXPECT_EQ(listed, names);
        for (const ClipboardTarget& target : kClipboardTargets) {
            SCOPED_TRACE(target.name);
            const std::string read = Read({QStringLiteral("-n"), QStringLiteral("-t"), QString::fromLatin1(target.name)});
            const std::string expected = Expected(target.form, copy);
            EXPECT_EQ(read.size(), expected.size());
            EXPECT_TRUE(read == expected);
        }
    }
}

// The selection made in the view is the primary selection another program reads; another
// program's primary selection is pasted at the pointer by a middle click.
TEST_F(Wayland, ThePrimarySelectionGoesBothWays) {
    if (!wayland::Serves(QClipboard::Selection)) GTEST_SKIP() << "the compositor offers no primary selection";
    const Copied big = Copies()[1];
    CopyAll(big.bytes, QClipboard::Selection);
    EXPECT_TRUE(Read({QStringLiteral("-p"), QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("text/plain")}) == big.text);

    const std::string text = AwkwardText(std::size_t{1} << 20);
    Own(text, {QStringLiteral("-p")}, QClipboard::Selection);
    MiddleClickIntoTwoLines();
    EXPECT_TRUE(ViewText() == "ab\r\n" + Big5Codec().Encode(QString::fromStdString(text)) + "cd");
}

// A selection the user goes on extending is read as it is now, not as it was first offered.
TEST_F(Wayland, ThePrimarySelectionFollowsTheSelection) {
    if (!wayland::Serves(QClipboard::Selection)) GTEST_SKIP() << "the compositor offers no primary selection";
    doc().SetText("abcd");
    doc().SetSelStart(0);
    view().setFocus();
    QProcess typing;
    typing.start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("shift"), QStringLiteral("-k"), QStringLiteral("Right"),
                                           QStringLiteral("-k"), QStringLiteral("Right"), QStringLiteral("-k"), QStringLiteral("Right"),
                                           QStringLiteral("-m"), QStringLiteral("shift")});
    ASSERT_TRUE(ProcessEventsUntil([&] { return typing.state() == QProcess::NotRunning && doc().SelLength() == 3; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Read({QStringLiteral("-p"), QStringLiteral("-n")}) == "abc"; }))
        << "the primary selection stayed what was first selected";
}

// Another program's text arrives as the whole text converted at once would, over many reads of
// the pipe, in each form it may be offered in; a copy made in the program comes back as it was.
TEST_F(Wayland, APasteArrivesAsTheWholeTextConvertedAtOnce) {
    const std::string big = AwkwardText((std::size_t{5} << 20) / 2);
    const Big5Codec codec;
    struct Case {
        const char* what;
        std::string bytes;
        QStringList arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"a small text", "a\xe4\xb8\xad\xe6\x96\x87\r\nb\nc\rd\xc3\xa9", {}, codec.Encode(QString::fromUtf8("a\xe4\xb8\xad\xe6\x96\x87\r\nb\nc\rd\xc3\xa9"))},
        {"a big text", big, {}, codec.Encode(QString::fromStdString(big))},
        {"Latin-1", "caf\xe9\r\n", {QStringLiteral("-t"), QStringLiteral("STRING")}, "caf?\r\n"},
        {"another bytefold's bytes", std::string("\x80\xa4\r\0\n", 5), {QStringLiteral("-t"), QString::fromLatin1(kBytesMimeType)}, std::string("\x80\xa4\r\0\n", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Own(c.bytes, c.arguments);
        doc().SetText("<>");
        doc().SetSelStart(1);
        EXPECT_TRUE(PasteKey().empty());
        EXPECT_TRUE(ViewText() == "<" + c.expected + ">") << "the paste differs from the whole text converted";
        owner_->kill();
        owner_->waitForFinished();
    }
    const Copied copy = Copies()[1];
    CopyAll(copy.bytes);
    doc().SetText("");
    EXPECT_TRUE(PasteKey().empty());
    EXPECT_TRUE(ViewText() == copy.bytes);
}

// Qt's own fields read the clipboard on the GUI thread and wait for the answer: a copy made in the
// view is written by the device's thread meanwhile, and reaches the width field; the field's copy
// reaches the view.
TEST_F(Wayland, TheWidthFieldAndTheViewPasteEachOthersCopies) {
    CopyAll("12\xa4\xa4");
    QLineEdit* field = Form1->Edit1->LineEdit();
    // Qt's field gives up on an offer that has not answered within its own timeout, which a
    // machine loaded enough can pass: the field is asked again, as a user would press again.
    ASSERT_TRUE(ProcessEventsUntil([field] {
        field->clear();
        field->paste();
        return !field->text().isEmpty();
    }));
    EXPECT_EQ(field->text(), QString::fromUtf8("12\xe4\xb8\xad"));
    // And back: the field's copy is Qt's own offer, which Qt writes on the GUI thread while the
    // view's paste reads it.
    field->setText(QString::fromUtf8("34\xe4\xb8\xad"));
    field->selectAll();
    field->copy();
    ASSERT_TRUE(ProcessEventsUntil([] { return !wayland::OwnOffer(QClipboard::Clipboard) && wayland::Current(QClipboard::Clipboard); }));
    doc().SetText("");
    EXPECT_TRUE(PasteKey().empty());
    EXPECT_EQ(ViewText(), "34\xa4\xa4");
}

// An owner that fails leaves the view as it was, and the error box says what happened.
TEST_F(Wayland, AnOwnerThatFailsLeavesTheViewAsItWasAndSaysSo) {
    testutil::TestTuning().pasteStallMilliseconds.store(1000);
    struct Case {
        const char* what;
        QStringList arguments;
        bool freeze, killed;
        std::string_view message;
    };
    const Case cases[] = {
        {"it stops sending", {}, true, false, messages::PasteStalled},
        {"it goes away midway", {}, true, true, messages::PasteOwnerGone},
        {"it offers no text", {QStringLiteral("-t"), QStringLiteral("image/png")}, false, false, messages::PasteNoText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Own(AwkwardText(std::size_t{1} << 20), c.arguments);
        if (c.freeze) Freeze();
        QTimer killing;  // once the paste has asked
        killing.setSingleShot(true);
        QObject::connect(&killing, &QTimer::timeout, [&] { owner_->kill(); });
        if (c.killed) killing.start(100);
        ExpectPasteFailsWith(c.message);
        ::kill(static_cast<pid_t>(owner_->processId()), SIGCONT);
        owner_->kill();
        owner_->waitForFinished();
    }
}

// A paste that does not come keeps the window painted and shows the busy cursor, then the box;
// Escape stops it quietly, with nothing pasted.
TEST_F(Wayland, EscapeStopsASlowPasteQuietly) {
    Own(AwkwardText(std::size_t{1} << 20), {});
    Freeze();
    doc().SetText("kept");
    ExpectEscapeStopsThePaste([this](RunProgress&) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&view(), &press);
        return true;
    });
}

}  // namespace
}  // namespace bytefold
