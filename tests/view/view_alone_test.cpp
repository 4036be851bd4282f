// A view with no form around it: it edits and paints, and its errors reach the host it was given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "view/RichView.h"

namespace bytefold {
namespace {

// Catches each Exception an action throws and keeps its message in order, so a test can check both
// the texts and their number.
class RecordingHost final : public ViewHost {
public:
    void Act(const std::function<void()>& action) override {
        try {
            action();
        } catch (const Exception& e) {
            errors.push_back(e.Message());
        }
    }
    void BeginBusy() override { ++busy; }
    std::vector<std::string> errors;
    int busy = 0;
};

class ViewAlone : public ::testing::Test {
protected:
    void SetUp() override {
        // The view is never shown here, so its size and layout are set by hand before each test.
        view_.resize(300, 120);
        view_.UpdateLayout();
    }
    void Type(Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&view_, &press);
    }
    RichView view_;
};

TEST_F(ViewAlone, TypesAndPaintsWithNoHostOfItsOwn) {
    view_.Document().SetText(std::string_view("ab"));
    view_.Document().SetSelStart(2);
    Type(Qt::Key_C, "c");
    EXPECT_EQ(view_.Document().Text(), "abc");
    const QImage picture = view_.grab().toImage();
    EXPECT_FALSE(picture.isNull());
}

TEST_F(ViewAlone, WithdrawnBytesEmptyTheViewAndTellItsHostOnce) {
    RecordingHost host;
    view_.SetHost(&host);
    RichView second;
    second.SetHost(&host);
    const auto owner = std::make_shared<int>(0);
    view_.Document().SetText(SharedText{"mapped bytes", owner});
    second.Document().SetText(SharedText{"mapped bytes", owner});
    // Both texts carry this owner, so one call empties both views, yet the host they share records
    // one message, not two.
    RichView::LetGoOfWithdrawnBytes(owner.get());
    EXPECT_EQ(view_.Document().Length(), 0);
    EXPECT_EQ(second.Document().Length(), 0);
    EXPECT_EQ(host.errors, std::vector<std::string>{std::string(messages::StreamRead)});
    // The host is a local and dies before the fixture's view_, so the view is detached first;
    // second, declared after the host, is destroyed before it.
    view_.SetHost(nullptr);
}

}  // namespace
}  // namespace bytefold

// Qt for the whole run, freed before the program ends, as the program frees it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps referring to argc and argv, so these locals are declared before it and
    // outlive it.
    int qtArgc = 1;
    char name[] = "view_alone_test";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    return RUN_ALL_TESTS();
}
