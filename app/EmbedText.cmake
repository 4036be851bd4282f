# Writes INPUT's bytes as a constant named NAME into the header OUTPUT, so the program carries
# its form description and reads no file of its own at run time.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; edit that file instead.\n#pragma once\n#include <string_view>\n\n")
file(APPEND ${OUTPUT} "inline constexpr char ${NAME}Bytes[] = {\n    ${bytes}'\\0'};\n")
file(APPEND ${OUTPUT} "inline constexpr std::string_view ${NAME}(${NAME}Bytes, sizeof ${NAME}Bytes - 1);\n")
