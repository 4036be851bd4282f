// FontMeasure: the width of each character, from the view's font, cached per character code.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <array>
#include <vector>

#include "document/Measure.h"
#include "view/Big5.h"

namespace bytefold {

// Character widths from the font's advances, cached per character code.
class FontMeasure final : public Measure {
public:
    explicit FontMeasure(const Big5Codec& codec);
    void SetFont(const QFont& font);
    int CharWidth(const unsigned char* bytes, int length) const override {
        if (length == 1) return single_[bytes[0]];
        int& w = double_[static_cast<std::size_t>(bytes[0]) << 8 | bytes[1]];
        if (w < 0) w = Compute(bytes, length);
        return w;
    }
    int PlaceholderWidth() const { return placeholder_; }
    using Measure::SetTabStop;
    const QFontMetrics& Metrics() const { return metrics_; }

private:
    int Compute(const unsigned char* bytes, int length) const;
    const Big5Codec& codec_;
    QFontMetrics metrics_;
    int placeholder_ = 1;
    int ideograph_ = 0;  // the width of every CJK ideograph, when the font draws them alike; else 0
    std::array<int, 256> single_{};
    mutable std::vector<int> double_;
};

}  // namespace bytefold
