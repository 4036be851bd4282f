// What screen readers hear of a form beyond what its controls say of themselves: the window as an
// application window with its title, what a run left in the view, and quiet about the selection
// steps a run takes and about the selection a field drops as the focus leaves it.
#pragma once

#include <QString>
#include "core/ChunkText.h"
#include "core/Graphics.h"
#include "document/RichDocument.h"

namespace bytefold {

class TOpenDialog;
class TRichEdit;

// Makes Qt show a form's window to screen readers as an application window (AT-SPI's "frame",
// named by its title) instead of a bare pane; calling it again does nothing.
void InstallFormAccessibility();

// The view as the click procedure drives it, forwarding every call and noting what the run made
// of the text. Its destructor, on every way out of the run (an error too), tells screen readers
// what the view now shows ("seven.txt: 4 lines at width 2", "Empty", ...): it becomes the view's
// accessible description, and the form shows it as a notification, which a screen reader speaks
// wherever the focus is (it speaks a changed description only of the focused control, and Qt 6.4
// sends that change without its text). The notification is a child of the form with nothing to
// draw. Meanwhile, and until the user changes it, the selection the run moves through and leaves
// is not announced: it is the procedure's, not the user's.
class RunReport {
public:
    RunReport(TRichEdit& view, const TOpenDialog& dialog);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // What the procedure calls, passed on to the view.
    void Clear();
    void SetText(const SharedText& text);
    void SetText(const ChunkText& chunks);
    Pos Length() const;
    void ReplaceLine(Pos line, std::string_view text);
    void ColourEvery(Pos stride, Pos last, TColor colour);
    void SetSelStart(Pos p);
    void SetSelLength(Pos n);
    void SetSelColour(TColor colour);

    // What the view shows now, in words: "Empty", "NAME: L lines at width W" for chunks,
    // "NAME: whole, N bytes in red", or else "NAME: N bytes".
    QString Outcome() const;

private:
    TRichEdit& view_;
    const TOpenDialog& dialog_;  // its file is the one shown whenever the view is not empty
    Pos lines_ = 0;  // chunk lines the text was made of; 0 when it is not chunks
    Pos width_ = 0;
    bool red_ = false;
};

}  // namespace bytefold
