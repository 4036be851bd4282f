// Colours: 32-bit values with red in the low byte; the high bit marks a symbolic system colour.
#pragma once

#include <cstdint>

namespace bytefold {

using TColor = std::int32_t;

inline constexpr TColor clBlue = 0x00FF0000;
inline constexpr TColor clRed = 0x000000FF;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);  // system text colour
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);     // system face of buttons and dialogs
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005u);      // system background of text fields

// More system colours: the high bit and the index of the system's colour.
inline constexpr TColor clHighlight = static_cast<TColor>(0x8000000Du);
inline constexpr TColor clHighlightText = static_cast<TColor>(0x8000000Eu);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010u);
inline constexpr TColor clGrayText = static_cast<TColor>(0x80000011u);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);
inline constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014u);

inline constexpr bool IsSystemColour(TColor c) { return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0x80000000u; }

}  // namespace bytefold
