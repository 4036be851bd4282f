/*
 * Holds the tables that turn colour and character-set names into numbers, each built on its first
 * call and then shared by reference.
 */
#include "forms/Colours.h"

namespace bytefold {

const NameTable<TColor>& ColourNames() {
    // Literals keep red in the lowest byte and blue in the third: clMaroon is 0x000080 and clNavy
    // 0x800000.
    static const NameTable<TColor> names{
        {"clBlack", clBlack},
        {"clMaroon", 0x000080},
        {"clGreen", 0x008000},
        {"clOlive", 0x008080},
        {"clNavy", 0x800000},
        {"clPurple", 0x800080},
        {"clTeal", 0x808000},
        {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0},
        {"clRed", clRed},
        {"clLime", 0x00FF00},
        {"clYellow", 0x00FFFF},
        {"clBlue", clBlue},
        {"clFuchsia", 0xFF00FF},
        {"clAqua", 0xFFFF00},
        {"clWhite", clWhite},
        {"clWindow", clWindow},
        {"clWindowText", clWindowText},
        {"clBtnFace", clBtnFace},
        {"clBtnShadow", clBtnShadow},
        {"clBtnHighlight", clBtnHighlight},
        {"clBtnText", clBtnText},
        {"clGrayText", clGrayText},
        {"clHighlight", clHighlight},
        {"clHighlightText", clHighlightText},
    };
    return names;
}

const NameTable<int>& CharsetNames() {
    // A name found here skips the 0 to 255 check that TFont's Charset makes on a plain number, so
    // entries must keep to that range themselves.
    static const NameTable<int> names{
        {"ANSI_CHARSET", ANSI_CHARSET},   {"DEFAULT_CHARSET", DEFAULT_CHARSET}, {"SYMBOL_CHARSET", 2},
        {"SHIFTJIS_CHARSET", 128},        {"HANGEUL_CHARSET", 129},             {"GB2312_CHARSET", 134},
        {"CHINESEBIG5_CHARSET", CHINESEBIG5_CHARSET}, {"OEM_CHARSET", 255},
    };
    return names;
}

}  // namespace bytefold
