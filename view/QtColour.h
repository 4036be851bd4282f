// A colour as Qt paints it: fixed colours by their red, green and blue bytes, system colours from
// the application's palette.
#pragma once

#include <QColor>

#include "core/Graphics.h"

namespace bytefold {

QColor ToQColor(TColor colour);

// The contrast ratio of two colours, 1 to 21, from their relative luminance (WCAG 2).
double ContrastRatio(const QColor& a, const QColor& b);

// The colour a text colour is painted in on `background`, so that it stays readable on any
// desktop theme: the colour itself where its contrast is at least kReadableContrast, or at least
// what it has on white (the light palettes the document's colours were chosen for: pure red on
// white is 4.0:1 and stays as it is); else the same hue and saturation made lighter (or darker,
// whichever the background leaves more room for) until it is kAimedContrast, a little above the
// floor, so that a stroke's smoothed pixels, which a glyph never covers quite whole, still reach
// it. What the document holds, and what screen readers and copies are told, is never this: only
// the pixels.
inline constexpr double kReadableContrast = 4.5;
inline constexpr double kAimedContrast = 4.75;
QColor ReadableOn(const QColor& colour, const QColor& background);

}  // namespace bytefold
