/*
 * Acts on open dialogs by sending synthetic key and mouse events straight to their widgets, having
 * found each dialog by scanning the application's top-level widgets for a visible one. A modal
 * dialog holds up the code that opens it, so the answer is queued beforehand with Soon, whose
 * timer retries from the dialog's own event loop until the answering function returns true.
 * Pending tries exist only as named timers under the application object, which is how
 * CancelPending finds them.
 */
#include "tests/support/DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "forms/ErrorBox.h"
#include "forms/FileDialog.h"

namespace bytefold::driver {

namespace {
const char* const kSoonName = "bytefold-driver-soon";
}  // namespace

// Needs a live QApplication, which owns the timer. The first try comes from the event loop, not
// from this call.
void Soon(std::function<bool()> act) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QLatin1String(kSoonName));
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        if (act()) {
            timer->stop();
            // The timer owns the connection whose lambda is still running here, so deleting it at
            // once would destroy that lambda under its own feet.
            timer->deleteLater();
        }
    });
    timer->start();
}

// Deletes finished timers too, but counts just the active ones: a Soon that succeeded has stopped
// its timer and is not pending.
int CancelPending() {
    int pending = 0;
    for (QTimer* timer : qApp->findChildren<QTimer*>(QLatin1String(kSoonName), Qt::FindDirectChildrenOnly)) {
        if (timer->isActive()) ++pending;
        delete timer;  // a finished one is only waiting for its deleteLater
    }
    return pending;
}

void TypeInto(QWidget* widget, const QString& text) {
    // Keys go to the focused widget of the active window, as they would from a keyboard.
    widget->window()->activateWindow();
    QApplication::setActiveWindow(widget->window());
    widget->setFocus(Qt::OtherFocusReason);
    // Each event carries text but key code 0, so a handler that looks at key codes sees no key. A
    // character outside the BMP goes as two events, one per surrogate.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

void PasteInto(QWidget* widget, const QString& text) {
    widget->window()->activateWindow();
    QApplication::setActiveWindow(widget->window());
    widget->setFocus(Qt::OtherFocusReason);
    // Replaces whatever the clipboard held and does not restore it.
    QGuiApplication::clipboard()->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(widget, &release);
}

void ClickOn(QWidget* widget) { ClickAt(widget, widget->rect().center()); }

void ClickAt(QWidget* widget, QPoint at, bool twice) {
    const QPointF local(at);
    const QPointF global = widget->mapToGlobal(local);
    for (int click = 0; click < (twice ? 2 : 1); ++click) {
        // A double click goes out as press, release, double-click, release: the second round swaps
        // the press for MouseButtonDblClick.
        QMouseEvent press(click ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
}

FileDialog* VisibleFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // No meta-object of its own: qobject_cast cannot tell it.
        if (auto* d = dynamic_cast<FileDialog*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

namespace {
QAbstractButton* DialogButton(FileDialog* dialog, const char* name) { return dialog->findChild<QPushButton*>(QLatin1String(name)); }
}  // namespace

// True means the click was delivered, not that the dialog accepted the path. Both failures return
// before the name box is touched, so a retry starts clean.
bool AnswerFileDialog(const QString& path) {
    FileDialog* dialog = VisibleFileDialog();
    if (!dialog) return false;
    QLineEdit* name = dialog->NameBox();
    QAbstractButton* open = DialogButton(dialog, "openButton");
    if (!open) return false;
    // Pasted whole: typed a key at a time, the dialog selects each file the name passes on its way
    // ("t" on the way to "text"), and a selection it has not caught up with wins over the name.
    name->selectAll();
    PasteInto(name, path);
    ClickOn(open);
    return true;
}

bool CancelFileDialog() {
    FileDialog* dialog = VisibleFileDialog();
    if (!dialog) return false;
    QAbstractButton* cancel = DialogButton(dialog, "cancelButton");
    if (!cancel) return false;
    ClickOn(cancel);
    return true;
}

ErrorBox* VisibleErrorBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // No meta-object of its own: qobject_cast cannot tell it.
        if (auto* box = dynamic_cast<ErrorBox*>(w); box && box->isVisible()) return box;
    }
    return nullptr;
}

std::optional<MessageBoxContent> ReadAndCloseMessageBox() {
    if (ErrorBox* box = VisibleErrorBox()) {
        // Copied before the click, which may close the box. The icon and the count of 1 are fixed
        // here, not read from the box.
        const MessageBoxContent c{box->windowTitle(), box->Message(), QMessageBox::Critical, 1, box->OkButton()->text()};
        ClickOn(box->OkButton());
        return c;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        MessageBoxContent c{box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()), {}};
        // The first button listed, which need not be the OK button pressed below; the text stays
        // empty when there are no buttons.
        if (!box->buttons().isEmpty()) c.buttonText = box->buttons().first()->text();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ClickOn(ok);
        } else {
            // Without an OK button the box is still dismissed, so its content is returned either
            // way.
            box->reject();
        }
        return c;
    }
    return std::nullopt;
}

// Every try assigns `box`, so earlier content is cleared by the first one that finds nothing.
void ReadAndCloseMessageBoxSoon(std::optional<MessageBoxContent>& box) {
    Soon([&box] {
        box = ReadAndCloseMessageBox();
        return box.has_value();
    });
}

}  // namespace bytefold::driver
