// WindowGone: the program ends when another client destroys its main window, as when it is closed.
#pragma once

namespace bytefold {

// On X11, from now on: a DestroyNotify for the main form's window that Qt itself did not ask for
// terminates the application. Qt would otherwise go on running with no window. Nothing elsewhere.
void EndWhenMainWindowIsDestroyed();

}  // namespace bytefold
