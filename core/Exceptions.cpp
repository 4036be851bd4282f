/*
 * Builds the messages that quote their input; each copies the viewed text, so it outlives the
 * caller's buffer.
 */
#include "core/Exceptions.h"

namespace bytefold::messages {

std::string CannotOpenFile(std::string_view path) {
    std::string m = "Cannot open file ";
    m += path;
    return m;
}

std::string InvalidInteger(std::string_view text) {
    std::string m = "'";
    m += text;
    m += "' is not a valid integer value";
    return m;
}

}  // namespace bytefold::messages
