#include "view/QtColour.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <utility>

namespace bytefold {

QColor ToQColor(TColor colour) {
    if (IsSystemColour(colour)) {
        // Each system colour's role in Qt's palette of the running desktop.
        static const std::pair<TColor, QPalette::ColorRole> roles[] = {
            {clWindow, QPalette::Base},           {clWindowText, QPalette::Text},
            {clBtnFace, QPalette::Button},        {clBtnText, QPalette::ButtonText},
            {clBtnShadow, QPalette::Dark},        {clBtnHighlight, QPalette::Light},
            {clHighlight, QPalette::Highlight},   {clHighlightText, QPalette::HighlightedText},
            {clGrayText, QPalette::PlaceholderText},
        };
        // Fetched on each call, while the static table keeps only roles, so a changed palette
        // shows at the next conversion.
        const QPalette palette = QApplication::palette();
        for (const auto& [c, role] : roles) {
            if (c == colour) return palette.color(role);
        }
        // A system colour without a row in the table gets the window text colour.
        return palette.color(QPalette::WindowText);
    }
    const auto v = static_cast<std::uint32_t>(colour);
    // Red is the lowest byte and the top byte is ignored: 0x00FF8000 gives red 0, green 128, blue
    // 255.
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

namespace {
// WCAG 2's relative luminance: each sRGB channel made linear, weighted by how bright it looks.
double Luminance(const QColor& c) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& colour, const QColor& background) {
    const double contrast = ContrastRatio(colour, background);
    if (contrast >= std::min(kReadableContrast, ContrastRatio(colour, Qt::white))) return colour;
    // Lightness moves towards white or black, whichever is further from the background; the
    // luminance grows steadily with it, so the least change that is readable is found by halving.
    const bool lighter = ContrastRatio(Qt::white, background) >= ContrastRatio(Qt::black, background);
    const QColor hsl = colour.toHsl();
    const auto at = [&](double lightness) { return QColor(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), static_cast<float>(lightness)).rgb()); };  // as painted: 8 bits a channel
    double near = hsl.lightnessF(), far = lighter ? 1.0 : 0.0;
    if (ContrastRatio(at(far), background) < kAimedContrast) return at(far);  // as far as it goes
    for (int step = 0; step < 24; ++step) {
        const double mid = (near + far) / 2;
        (ContrastRatio(at(mid), background) >= kAimedContrast ? far : near) = mid;
    }
    return at(far);
}

}  // namespace bytefold
