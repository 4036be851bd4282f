#include "forms/RunProgress.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QProgressDialog>
#include <QWidget>
#include <QWindow>

#include "forms/Forms.h"

namespace bytefold {
namespace {

// The shift rounds down to whole mebibytes: 1,572,864 bytes show as 1.
QString Mebibytes(Pos bytes) { return QLocale().toString(static_cast<qlonglong>(bytes >> 20)); }

// Whether the event is the Escape key. Qt asks the focus whether it overrides a key, then offers
// the key to the shortcuts, and sends it as a key press only if none takes it: the box's own
// Escape shortcut takes it whenever the box is the active window.
bool IsEscape(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        case QEvent::Shortcut:
            return static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape);
        default:
            return false;
    }
}

}  // namespace

RunProgress::RunProgress(QWidget* owner) : owner_(owner) {}

RunProgress::~RunProgress() = default;

bool RunProgress::Advance(Pos done, Pos total) {
    if (cancelled_ || (Application && Application->Terminated())) return false;
    const Clock::time_point now = Clock::now();
    // Calls that come sooner than kPumpEvery after the last pumping cost only a clock reading.
    if (now - pumped_ < kPumpEvery) return true;
    pumped_ = now;
    if (!box_ && now - start_ >= kShowAfter) {
        box_ = std::make_unique<QProgressDialog>(owner_);
        box_->setWindowTitle(Application ? QString::fromStdString(Application->Title()) : QString());
        box_->setCancelButtonText(QStringLiteral("Cancel"));
        box_->setRange(0, 1000);  // total may pass what an int holds
        box_->setMinimumDuration(0);
        box_->setAutoClose(false);
        box_->setAutoReset(false);
        QObject::connect(box_.get(), &QProgressDialog::canceled, [this] { cancelled_ = true; });
        box_->show();
    }
    if (box_ && total < 0) {  // a paste: how much is to come, only its owner knows
        box_->setLabelText(QStringLiteral("Pasting: %1 MiB so far").arg(Mebibytes(done)));
        // An empty range makes Qt show a busy bar without a percentage.
        box_->setRange(0, 0);
    } else if (box_) {
        box_->setLabelText(QStringLiteral("Reading the file: %1 of %2 MiB").arg(Mebibytes(done), Mebibytes(total)));
        // In thousandths: 50 of 200 bytes give 250. A total of zero counts as complete, which
        // avoids dividing by it.
        box_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    }
    // Paints, the window system's requests and the box's own input; other input is dropped by
    // the application while it is busy.
    QApplication::processEvents(QEventLoop::AllEvents);
    // Asked again because the events just processed may have cancelled or terminated.
    return !cancelled_ && !(Application && Application->Terminated());
}

bool RunProgress::TakesInput(QObject* receiver, QEvent* event) {
    if (IsEscape(event)) {
        cancelled_ = true;
        return false;
    }
    if (!box_) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget) {
        if (auto* window = qobject_cast<QWindow*>(receiver)) return window == box_->windowHandle();
        return false;
    }
    return widget == box_.get() || box_->isAncestorOf(widget);
}

}  // namespace bytefold
