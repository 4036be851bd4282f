// Colour and character-set names of form descriptions, and colours as Qt paints them.
#pragma once

#include <QColor>

#include "core/Graphics.h"
#include "ui/Classes.h"

namespace bytefold {

// System colours beyond those of core/Graphics.h: the high bit and the index of the system's colour.
inline constexpr TColor clHighlight = static_cast<TColor>(0x8000000Du);
inline constexpr TColor clHighlightText = static_cast<TColor>(0x8000000Eu);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010u);
inline constexpr TColor clGrayText = static_cast<TColor>(0x80000011u);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);
inline constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014u);

// Character sets a font may ask for.
inline constexpr int ANSI_CHARSET = 0;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int CHINESEBIG5_CHARSET = 136;

const NameTable<TColor>& ColourNames();
const NameTable<int>& CharsetNames();

// A colour as painted: fixed colours by their red, green and blue bytes, system colours from
// the application's palette.
QColor ToQColor(TColor colour);

}  // namespace bytefold
