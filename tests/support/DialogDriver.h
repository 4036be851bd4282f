// Drives the program's dialogs as a person would, from inside the program's event loop: typing
// into the file dialog's name box and pressing its buttons, reading and closing message boxes.
#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace bytefold {
class ErrorBox;
class FileDialog;
}

namespace bytefold::driver {

// Calls `act` from the event loop, again and again, until it returns true; for acting on a
// modal dialog that is about to open.
void Soon(std::function<bool()> act);
// Stops every Soon still trying and returns how many there were: an answer to a dialog that never
// came must not answer a later one, nor write to variables that are gone.
int CancelPending();

// Key presses and releases, one character at a time.
void TypeInto(QWidget* widget, const QString& text);
// The text put on the clipboard and pasted with Ctrl+V.
void PasteInto(QWidget* widget, const QString& text);
// A left click in the middle of the widget.
void ClickOn(QWidget* widget);
// A left click, or a double click, at a point of the widget.
void ClickAt(QWidget* widget, QPoint at, bool twice = false);

// The file dialog that is up, or null.
FileDialog* VisibleFileDialog();
// Pastes the path into the name box of the file dialog that is up and presses Open; false when none is up.
bool AnswerFileDialog(const QString& path);
bool CancelFileDialog();

struct MessageBoxContent {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    QString buttonText;
};
// The program's error box that is up, or null.
ErrorBox* VisibleErrorBox();
// Reads the error box, or else the Qt message box, that is up and presses its OK button; nothing
// when none is up.
std::optional<MessageBoxContent> ReadAndCloseMessageBox();
// Soon reads and closes the box that is about to open, into `box`, which must outlive the wait.
void ReadAndCloseMessageBoxSoon(std::optional<MessageBoxContent>& box);

}  // namespace bytefold::driver
