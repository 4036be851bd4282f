// A file name's bytes as the program shows them. Linux names are bytes; a name that is valid
// UTF-8 (the desktop's own) is its text, any other is read as the view reads a file, code page
// 950 (Big5), a placeholder for each byte that does not decode, and marked: a Big5 name must not
// look like a UTF-8 name that shows the same characters.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace bytefold {

// Follows a name that is not UTF-8 wherever it is shown (list, name box, path, message).
inline constexpr char16_t kBig5Mark[] = u" (Big5)";

bool IsUtf8(std::string_view bytes);
// The name read as Big5, control bytes as their pictures, the view's placeholder for each byte
// that does not decode; no mark.
QString Big5Reading(std::string_view bytes);
// The name as the program shows it: itself when UTF-8, else its Big5 reading and the mark;
// `unmarked`, where given, gets the same without the mark.
QString ShownName(std::string_view bytes, QString* unmarked = nullptr);
// A path (or a message holding one) shown a name at a time, each as ShownName shows it.
QString ShownPath(std::string_view path);

}  // namespace bytefold
