// The text of a stored form description, parsed into a tree of objects with their properties.
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     Font.Height = -19
//     Font.Style = []
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
//
// Values: integers (decimal with an optional sign, or $hex), strings in single quotes ('' for a
// quote, #nnn for a character by its code, pieces joined with +), names, and sets of names in [].
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/Classes.h"

namespace bytefold {

struct FormProperty {
    std::string name;  // maybe dotted: Font.Height
    FormValue value;
};

struct FormObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;
};

// Raises EReadError naming the line and what was expected.
FormObject ParseFormText(std::string_view text);

// Raises EReadError for what is wrong at this line of a description: how the parser and the reader
// report every fault.
[[noreturn]] void FailAtLine(int line, const std::string& what);

}  // namespace bytefold
