// The progress box of a run, as the user meets it.
#pragma once

#include <QApplication>
#include <QProgressDialog>
#include <QTest>

#include "forms/RunProgress.h"

namespace bytefold::uitest {

// Escape as the user types it in the progress box once the box is the active window: through the
// window system's path, where the box's own shortcuts see the key before any widget does. False
// until the box is active.
inline bool EscapeInTheBox(RunProgress& progress) {
    QProgressDialog* box = progress.Box();
    if (QApplication::activeWindow() != box) {
        box->activateWindow();
        return false;
    }
    QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    return true;
}

}  // namespace bytefold::uitest
