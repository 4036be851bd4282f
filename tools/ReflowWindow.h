// reflowrun's window mode: the real Form1 on Qt's offscreen platform, clicked once.
#pragma once

#include <functional>
#include <string>

#include "core/Exceptions.h"
#include "document/RichDocument.h"

namespace bytefold {

// Builds Form1 from its stored description, types widthText into Edit1, clicks Button1 and
// answers the file dialog with path, lets the window paint and saves it as the PNG file png.
// Then report() gets the view's document and the error the click raised, if any.
// Returns the exit status.
int RunInWindow(const std::string& path, const std::string& widthText, const std::string& png,
                const std::function<void(RichDocument&, const Exception*)>& report);

}  // namespace bytefold
