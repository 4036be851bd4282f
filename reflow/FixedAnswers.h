// A file dialog and an edit field whose answers are fixed beforehand: what the procedure runs on
// without a window (reflowrun, the benchmarks, the tests and fuzz targets).
#pragma once

#include <string>
#include <string_view>

namespace bytefold {

struct FixedPicker {
    std::string path;
    bool answer = true;  // false: the user cancels
    bool Execute() const { return answer; }
    std::string FileName() const { return path; }
};

struct FixedEdit {
    std::string text;
    std::string_view Text() const { return text; }
};

}  // namespace bytefold
