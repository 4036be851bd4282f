// FontMeasure: the width of each character, from the view's font, cached per character code.
#include "view/FontMeasure.h"

#include <QFont>
#include <QString>
#include <algorithm>

namespace bytefold {

namespace {
// The CJK ideographs that Big5's Chinese characters decode to.
bool IsIdeograph(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF); }
}  // namespace

FontMeasure::FontMeasure(const Big5Codec& codec) : codec_(codec), metrics_(QFont()), double_(65536, -1) {}

void FontMeasure::SetFont(const QFont& font) {
    metrics_ = QFontMetrics(font);
    ideograph_ = 0;
    placeholder_ = std::max(1, metrics_.horizontalAdvance(QChar(static_cast<char16_t>(Big5Codec::kPlaceholder))));
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        single_[static_cast<std::size_t>(b)] = Compute(&byte, 1);
    }
    SetSingleByteWidths(single_.data());
    std::fill(double_.begin(), double_.end(), -1);
    // A CJK font draws every ideograph one em wide. When a spread of them agrees, the rest are
    // taken to be that wide too: measuring each of Big5's 13,000 costs the font a glyph load
    // apiece, and a long paragraph of Chinese or binary text meets thousands at its first paint.
    // Measuring the sample also finds and loads the fallback font they come from here, with the
    // font, rather than in the first run's paint.
    const auto uniform = [this](std::initializer_list<char16_t> sample) {
        const int width = std::max(1, metrics_.horizontalAdvance(QChar(*sample.begin())));
        for (const char16_t c : sample) {
            if (metrics_.horizontalAdvance(QChar(c)) != width) return 0;
        }
        return width;
    };
    ideograph_ = uniform({u'\u4E2D', u'\u4E00', u'\u6587', u'\u5B57', u'\u9F9C', u'\u7E41', u'\u9AD4', u'\u5100', u'\u9EBC'});
}

int FontMeasure::Compute(const unsigned char* bytes, int length) const {
    const char32_t c = codec_.Decode(bytes, length);
    if (c == 0) return placeholder_ * length;
    if (ideograph_ > 0 && IsIdeograph(c)) return ideograph_;
    // A character of the basic plane is measured straight from the font, without laying out a
    // string: a page of new Chinese characters is measured at a time.
    if (c < 0x10000) return std::max(1, metrics_.horizontalAdvance(QChar(static_cast<char16_t>(c))));
    return std::max(1, metrics_.horizontalAdvance(QString::fromUcs4(&c, 1)));
}

}  // namespace bytefold
