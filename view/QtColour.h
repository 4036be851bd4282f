// A colour as Qt paints it: fixed colours by their red, green and blue bytes, system colours from
// the application's palette.
#pragma once

#include <QColor>

#include "core/Graphics.h"

namespace bytefold {

QColor ToQColor(TColor colour);

}  // namespace bytefold
