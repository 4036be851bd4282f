/*
 * Turns a TColor into an opaque QColor, either through a table of palette roles or by unpacking
 * its bytes.
 */
#include "view/QtColour.h"

#include <QApplication>
#include <QPalette>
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

}  // namespace bytefold
