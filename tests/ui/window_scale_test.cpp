// reflowrun's window form at scale 1 and at scale 2 (QT_SCALE_FACTOR, as on a high-density
// screen): the picture at 2 is twice as large and drawn at that resolution, not enlarged, and the
// view lays out the same lines, as wide in logical pixels, as at 1; and on screens smaller than the
// form at its scale, the window stays within the screen.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "WindowShot.h"

namespace {

using Shot = bytefold::uitest::WindowShot;  // out: --dump --lines, the text, its colours, and the view's lines with their widths

Shot RunWindow(const QString& file, const QString& width, const QString& scale, const QTemporaryDir& scratch) {
    return bytefold::uitest::RunReflowrunWindow({"--lines"}, scratch.filePath("scale" + scale + ".png"), file, width, {{"QT_SCALE_FACTOR", scale}},
                                                "at scale " + scale.toStdString());
}

// RichEdit1's bounds in the form's description (app/Unit1.dfm), in logical pixels: the picture
// is of the form's client area.
const QRect kView(232, 144, 225, 225);
constexpr int kEdge = 2;  // the view's sunken edge, two lines deep

TEST(WindowScale, TwiceTheScaleGivesTwiceThePixelsDrawnAtThatResolutionWithTheSameLines) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Paragraphs of words, TABs, Chinese characters and punctuation, wider than the view, so that
    // where each line wraps depends on every character's width and the tab stops.
    QByteArray text;
    for (int i = 0; i < 3; ++i) {
        text += "The quick\tbrown fox jumps over the lazy dog; WWW\tmmm iii lll 0123456789. ";
        text += "\xA4\xA4\xA4\xE5\xA6\x72\xB4\xFA\xB8\xD5\xA1\x41\xB4\xAB\xA6\xE6\xAA\xBA\xA6\xEC\xB8\x6D\xA1\x43";
        text += "\r\n";
    }
    const QString paragraphs = bytefold::uitest::WriteScratchFile(scratch, "paragraphs.txt", text);
    ASSERT_FALSE(paragraphs.isEmpty());

    struct Row {
        const char* width;
        const char* what;
    };
    const std::vector<Row> rows = {
        {"100000", "the whole text in red, its paragraphs wrapped"},
        {"30", "chunks wider than the view, wrapped"},
        {"-100000", "the first displayed line replaced: which bytes go depends on the wrap"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Shot one = RunWindow(paragraphs, row.width, "1", scratch);
        const Shot two = RunWindow(paragraphs, row.width, "2", scratch);
        ASSERT_FALSE(one.picture.isNull());
        ASSERT_FALSE(two.picture.isNull());

        EXPECT_EQ(two.out, one.out);
        EXPECT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 8) << one.out;  // lines were dumped
        ASSERT_EQ(two.picture.width(), 2 * one.picture.width());
        ASSERT_EQ(two.picture.height(), 2 * one.picture.height());
        ASSERT_TRUE(one.picture.rect().contains(kView));

        const auto block = [&](int x, int y) {
            return std::vector<QRgb>{two.picture.pixel(2 * x, 2 * y), two.picture.pixel(2 * x + 1, 2 * y),
                                     two.picture.pixel(2 * x, 2 * y + 1), two.picture.pixel(2 * x + 1, 2 * y + 1)};
        };
        // Wherever the picture at 1 is one colour around a pixel, the picture at 2 has that colour
        // in the pixel's four: nothing moved. The view's edge is checked pixel by pixel, as its
        // lines are one pixel wide at scale 1 and must be two at scale 2, not hairlines.
        int moved = 0, thinEdge = 0;
        for (int y = 0; y < one.picture.height(); ++y) {
            for (int x = 0; x < one.picture.width(); ++x) {
                const QRgb c = one.picture.pixel(x, y);
                const std::vector<QRgb> four(4, c);
                const bool edge = kView.contains(x, y) && !kView.adjusted(kEdge, kEdge, -kEdge, -kEdge).contains(x, y);
                if (edge) {
                    thinEdge += block(x, y) != four;
                    continue;
                }
                bool flat = x > 0 && y > 0 && x + 1 < one.picture.width() && y + 1 < one.picture.height();
                for (int dy = -1; flat && dy <= 1; ++dy) {
                    for (int dx = -1; flat && dx <= 1; ++dx) flat = one.picture.pixel(x + dx, y + dy) == c;
                }
                if (flat) moved += block(x, y) != four;
            }
        }
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(thinEdge, 0);
        // The text is drawn at the finer resolution: an enlarged copy of the picture at 1 would
        // have every four pixels alike.
        int finer = 0;
        const QRect text = kView.adjusted(kEdge, kEdge, -kEdge, -kEdge);
        for (int y = text.top(); y <= text.bottom(); ++y) {
            for (int x = text.left(); x <= text.right(); ++x) {
                const std::vector<QRgb> four = block(x, y);
                finer += four != std::vector<QRgb>(4, four[0]);
            }
        }
        EXPECT_GT(finer, 100);
    }
}

// The stored form (app/Unit1.dfm) is 696x480 at 192,107, in logical pixels; each row is a screen
// in device pixels and a scale, and where the window must then be (logical pixels).
TEST(WindowScale, TheWindowStaysWithinAScreenSmallerThanItAtItsScale) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString seven = bytefold::uitest::WriteScratchFile(scratch, "seven.txt", "ABCDEFG");
    ASSERT_FALSE(seven.isEmpty());

    struct Row {
        const char* what;
        int screenWidth, screenHeight;
        const char* scale;
        QRect window;
    };
    const std::vector<Row> rows = {
        {"fits: kept at its place and size", 1280, 1024, "1", QRect(192, 107, 696, 480)},
        // 640x512 logical: too narrow, so as wide as the screen; as tall as it was, moved up.
        {"scale 2 on 1280x1024: narrowed and moved", 1280, 1024, "2", QRect(0, 32, 640, 480)},
        // 683x384 logical: both ways too large.
        {"scale 2 on 1366x768: shrunk to the screen", 1366, 768, "2", QRect(0, 0, 683, 384)},
        {"scale 1.5 on 1280x1024: moved in, its size kept", 1280, 1024, "1.5", QRect(157, 107, 696, 480)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile config(scratch.filePath("screen.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QStringLiteral(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(row.screenWidth)
                         .arg(row.screenHeight)
                         .toUtf8());
        config.close();

        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", row.scale);
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString png = scratch.filePath("placed.png");
        tool.start(REFLOWRUN_PATH, {"--window", png, "--placement", seven, "2"});
        // Only a bound against hanging: how fast the tool is, is not judged here.
        ASSERT_TRUE(tool.waitForFinished(120000)) << "reflowrun --window did not end within 120 s";
        ASSERT_EQ(tool.exitCode(), 0);

        std::istringstream out(tool.readAllStandardOutput().toStdString());
        std::string word;
        QRect window, screen;
        while (out >> word) {
            int x = 0, y = 0, w = 0, h = 0;
            out >> x >> y >> w >> h;
            (word == "window" ? window : screen) = QRect(x, y, w, h);
        }
        EXPECT_EQ(screen.size(), QSize(qRound(row.screenWidth / QString(row.scale).toDouble()), qRound(row.screenHeight / QString(row.scale).toDouble())));
        EXPECT_TRUE(screen.contains(window)) << "window " << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
        EXPECT_EQ(window, row.window);
        // The picture is the window's inside, at the screen's own pixels: no larger than the screen.
        const QImage picture(png);
        EXPECT_LE(picture.width(), row.screenWidth);
        EXPECT_LE(picture.height(), row.screenHeight);
    }
}

}  // namespace
