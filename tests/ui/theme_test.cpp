// The window on a dark desktop theme, as a user of GTK's Adwaita:dark has it (Qt's gtk3 platform
// theme, on a virtual X server that GTK draws for): reflowrun's window form, its picture measured.
// The view's base is the theme's #242424; the blue chunk starts and a red whole text stand at
// least 4.5:1 against it, their hue kept, while the document (reflowrun --dump) still holds pure
// clBlue and clRed. Exit status 77 where Qt's gtk3 platform theme or a display is missing.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowShot.h"
#include "view/QtColour.h"

namespace {

using bytefold::ContrastRatio;

struct Shot {
    QImage picture;
    std::string dump;
};

Shot RunWindow(const QString& file, const QString& width, const QTemporaryDir& scratch) {
    const bytefold::uitest::WindowShot shot = bytefold::uitest::RunReflowrunWindow(
        {}, scratch.filePath("dark" + width + ".png"), file, width, {{"QT_QPA_PLATFORMTHEME", "gtk3"}, {"GTK_THEME", "Adwaita:dark"}},
        "at width " + width.toStdString() + " on a dark theme");
    return {shot.picture, shot.out};
}

// RichEdit1's bounds in the form's description (app/Unit1.dfm), inside its sunken edge.
const QRect kViewInside(232 + 3, 144 + 3, 225 - 6, 225 - 6);

// Of the view's pixels of the hue of `colour`, the one that stands out most from the base: the
// pen's own colour, where a stroke covers a pixel whole.
QColor Strongest(const QImage& picture, const QColor& colour, const QColor& base) {
    QColor strongest = base;
    for (int y = kViewInside.top(); y <= kViewInside.bottom(); ++y) {
        for (int x = kViewInside.left(); x <= kViewInside.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.hslSaturationF() < 0.3f || std::abs(pixel.hslHueF() - colour.hslHueF()) > 1.0f / 36) continue;
            if (ContrastRatio(pixel, base) > ContrastRatio(strongest, base)) strongest = pixel;
        }
    }
    return strongest;
}

TEST(DarkTheme, ChunkStartsAndAWholeTextStandOutFromTheBaseAndTheDocumentKeepsPureColours) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Letters with whole strokes and Big5 characters (你好世界中文) at the chunk starts.
    const QString poem = bytefold::uitest::WriteScratchFile(scratch, "poem.txt", "HIlLHITE\r\n\xA7\x41\xA6\x6E\xA5\x40\xAC\xC9\xA4\xA4\xA4\xE5\r\nHHIIllEE");
    ASSERT_FALSE(poem.isEmpty());
    struct Row {
        const char* width;
        QColor colour;
        const char* held;  // the document's colour, as --dump prints it
    } rows[] = {{"2", QColor(0, 0, 255), "colour 0 0 00ff0000"}, {"1000", QColor(255, 0, 0), "colour 0 31 000000ff"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        const Shot shot = RunWindow(poem, row.width, scratch);
        ASSERT_FALSE(shot.picture.isNull());
        const QColor base = shot.picture.pixelColor(kViewInside.right() - 2, kViewInside.bottom() - 2);
        EXPECT_EQ(base, QColor(0x24, 0x24, 0x24)) << "the theme's base is " << base.name().toStdString();
        const QColor pen = Strongest(shot.picture, row.colour, base);
        EXPECT_GE(ContrastRatio(pen, base), bytefold::kReadableContrast) << pen.name().toStdString();
        EXPECT_NE(shot.dump.find(row.held), std::string::npos) << shot.dump;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string theme = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platformthemes/libqgtk3.so";
    if (!QFile::exists(QString::fromStdString(theme))) {
        std::printf("SKIPPED: the dark theme test needs Qt's gtk3 platform theme (qt6-gtk-platformtheme)\n");
        return 77;
    }
    if (!getenv("DISPLAY")) {
        std::printf("SKIPPED: the dark theme test needs a display for GTK (run under xvfb-run)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
