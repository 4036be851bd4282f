// A view with no form around it: it edits and paints, and its errors reach the host it was given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "view/QtColour.h"
#include "view/RichView.h"

namespace bytefold {
namespace {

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
    RichView::LetGoOfWithdrawnBytes(owner.get());
    EXPECT_EQ(view_.Document().Length(), 0);
    EXPECT_EQ(second.Document().Length(), 0);
    EXPECT_EQ(host.errors, std::vector<std::string>{std::string(messages::StreamRead)});
    view_.SetHost(nullptr);
}


// ---- colours on any theme ----

struct ReadableCase {
    const char* name;
    QColor colour, background;
    bool kept;  // the colour stays exactly as it is
};

TEST(Readable, KeepsTheLightPalettesColoursAndLightensOrDarkensTheRestToTheFloor) {
    const QColor dark(0x24, 0x24, 0x24);  // Adwaita's dark base
    const ReadableCase cases[] = {
        {"blue on white", Qt::blue, Qt::white, true},
        {"red on white, 4.0:1 as on any white page", Qt::red, Qt::white, true},
        {"black on white", Qt::black, Qt::white, true},
        {"white text on the dark base", Qt::white, dark, true},
        {"blue on the dark base, 1.73:1", ToQColor(clBlue), dark, false},
        {"red on the dark base, 3.54:1", ToQColor(clRed), dark, false},
        {"blue on black", Qt::blue, Qt::black, false},
        {"red on a light grey, darker than on white", Qt::red, QColor(0xd0, 0xd0, 0xd0), false},
        {"blue on a mid grey, where only black reaches the floor", Qt::blue, QColor(0x77, 0x77, 0x77), false},
        {"black on black", Qt::black, Qt::black, false},
    };
    for (const ReadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor painted = ReadableOn(c.colour, c.background);
        if (c.kept) {
            EXPECT_EQ(painted, c.colour);
            continue;
        }
        EXPECT_GE(ContrastRatio(painted, c.background), kReadableContrast);
        if (c.colour.hslSaturation() > 0) {
            EXPECT_NEAR(painted.hslHueF(), c.colour.hslHueF(), 1.0 / 120) << "the hue moved";
        }
        // The least change that reads: a step back towards the colour falls under the floor.
        const QColor back = QColor::fromHslF(painted.hslHueF(), painted.hslSaturationF(),
                                             painted.lightnessF() + (painted.lightnessF() > c.colour.lightnessF() ? -0.02f : 0.02f));
        EXPECT_LT(ContrastRatio(back, c.background), kReadableContrast);
    }
    // What the issue measured on drawn (smoothed) pixels, and the pure colours themselves.
    EXPECT_NEAR(ContrastRatio(QColor(0x01, 0x01, 0xF6), QColor(0x24, 0x24, 0x24)), 1.73, 0.01);
    EXPECT_NEAR(ContrastRatio(ToQColor(clBlue), QColor(0x24, 0x24, 0x24)), 1.81, 0.01);
    EXPECT_NEAR(ContrastRatio(ToQColor(clRed), Qt::white), 4.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
}

// A view of chunks at width 2 with every chunk's first character blue, or the whole text red.
class ThemedView : public ::testing::Test {
protected:
    void Show(const QPalette& palette, TColor colour) {
        view_.setPalette(palette);
        // Unsmoothed glyphs, so that a stroke's pixels are the pen's colour itself.
        QFont font = view_.font();
        font.setPixelSize(16);
        font.setStyleStrategy(QFont::NoAntialias);
        view_.setFont(font);
        view_.resize(320, 160);
        view_.UpdateLayout();
        view_.Document().SetText(std::string_view("\xa7\x41\r\n\xa6\x6e\r\nab\r\ncd\r\n\xac\xc9\r\n"));
        if (colour == clBlue) {
            view_.Document().ColourEvery(4, view_.Document().Length() - 1, clBlue);
        } else {
            view_.Document().SetSelection(0, view_.Document().Length());
            view_.Document().SetSelColour(colour);
        }
        view_.Document().SetSelStart(0);
        picture_ = view_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Of the pixels of line `row`'s first character, the one that differs most from the background.
    QColor StrongestPixel(int row) {
        const QRect text = view_.TextRect();
        const LineSpan line = *view_.Document().Line(row);
        const LineGeometry geometry = view_.Document().Geometry(line);
        const LineChar& c = geometry.chars.front();
        const QColor base = view_.palette().color(QPalette::Base);
        QColor strongest = base;
        for (int y = text.top() + row * view_.LineHeight(); y < text.top() + (row + 1) * view_.LineHeight(); ++y) {
            for (int x = text.left() + static_cast<int>(c.x); x < text.left() + static_cast<int>(c.x) + c.width; ++x) {
                const QColor pixel = picture_.pixelColor(x, y);
                if (ContrastRatio(pixel, base) > ContrastRatio(strongest, base)) strongest = pixel;
            }
        }
        return strongest;
    }
    static QPalette Dark() {
        QPalette p;
        p.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
        p.setColor(QPalette::Text, Qt::white);
        p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        return p;
    }
    static QPalette Light() {
        QPalette p;
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        return p;
    }
    RichView view_;
    QImage picture_;
};

TEST_F(ThemedView, ChunkStartsAndAWholeTextReadOnADarkBaseAndTheDocumentKeepsItsColours) {
    for (const TColor colour : {clBlue, clRed}) {
        SCOPED_TRACE(colour == clBlue ? "chunk starts in blue" : "a whole text in red");
        Show(Dark(), colour);
        const QColor base(0x24, 0x24, 0x24);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            const QColor pixel = StrongestPixel(row);
            EXPECT_GE(ContrastRatio(pixel, base), kReadableContrast) << pixel.name().toStdString();
            EXPECT_NEAR(pixel.hslHueF(), ToQColor(colour).hslHueF(), 1.0 / 60) << pixel.name().toStdString();
            EXPECT_EQ(view_.Document().ColourAt(view_.Document().Line(row)->start), colour);
        }
        // The text after a blue start stays in the palette's own text colour.
        if (colour == clBlue) {
            EXPECT_EQ(view_.Document().ColourAt(1), view_.Document().DefaultColour());
        }
    }
}

TEST_F(ThemedView, TheLightPalettesPictureHasThePureColours) {
    for (const TColor colour : {clBlue, clRed}) {
        SCOPED_TRACE(colour == clBlue ? "chunk starts in blue" : "a whole text in red");
        Show(Light(), colour);
        for (int row = 0; row < 5; ++row) EXPECT_EQ(StrongestPixel(row), ToQColor(colour)) << row;
    }
}
}  // namespace
}  // namespace bytefold

// Qt for the whole run, freed before the program ends, as the program frees it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char name[] = "view_alone_test";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    return RUN_ALL_TESTS();
}
