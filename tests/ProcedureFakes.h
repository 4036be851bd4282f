// Stand-ins for what the click procedure runs on: a dialog that answers a path, an edit field,
// and a view that offers only the one-at-a-time operations (no bulk forms), so that a run through
// it takes the procedure's plain path. Header-only, for tests and fuzz targets alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Graphics.h"
#include "document/RichDocument.h"

namespace fakes {

struct Picker {
    std::string path;
    bool answer = true;
    bool Execute() const { return answer; }
    std::string FileName() const { return path; }
};

struct Edit {
    std::string text;
    std::string_view Text() const { return text; }
};

struct PlainView {
    bytefold::RichDocument& doc;
    void Clear() { doc.Clear(); }
    void SetText(std::string_view text) { doc.SetText(text); }
    std::int64_t Length() const { return doc.Length(); }
    void ReplaceLine(std::int64_t line, std::string_view text) { doc.ReplaceLine(line, text); }
    void SetSelStart(std::int64_t p) { doc.SetSelStart(p); }
    void SetSelLength(std::int64_t n) { doc.SetSelLength(n); }
    void SetSelColour(bytefold::TColor colour) { doc.SetSelColour(colour); }
};

}  // namespace fakes
