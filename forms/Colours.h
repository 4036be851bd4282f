// Colour and character-set names of form descriptions.
#pragma once

#include "core/Graphics.h"
#include "forms/Classes.h"
#include "view/QtColour.h"

namespace bytefold {

// Character sets a font may ask for.
inline constexpr int ANSI_CHARSET = 0;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int CHINESEBIG5_CHARSET = 136;

const NameTable<TColor>& ColourNames();
const NameTable<int>& CharsetNames();


}  // namespace bytefold
