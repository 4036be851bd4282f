// What screen readers hear of a form beyond its controls: its window as a frame, a run's outcome,
// quiet about the run's own selection and about the selection a field drops as the focus leaves.
#include "forms/FormAccessible.h"

#include "forms/ShownNames.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include "forms/Dialogs.h"
#include "forms/Forms.h"
#include "forms/RichEdit.h"
#include "view/ViewAccessible.h"

namespace bytefold {

namespace {

// What a run showed, as a notification: no size, no paint, no focus, no clicks. Showing it is the
// announcement; it stays until the next run starts.
class Announcement final : public QWidget {
public:
    explicit Announcement(QWidget* form) : QWidget(form) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

QPointer<Announcement>& AnnouncementOf(QWidget* form) {
    static QPointer<Announcement> announcement;
    if (announcement && announcement->parentWidget() != form) announcement = nullptr;  // another form's
    if (!announcement) announcement = new Announcement(form);  // the form owns it from here
    return announcement;
}

QAccessibleInterface* MakeFormInterface(const QString&, QObject* object) {
    // These classes have no meta-object of their own: Qt asks with QWidget's name, so look at the
    // object. Qt gives a plain top-level widget the role of a pane (AT-SPI's "filler"), which
    // screen readers do not announce as a window.
    if (auto* window = dynamic_cast<FormWindow*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
    if (auto* announcement = dynamic_cast<Announcement*>(object)) return new QAccessibleWidget(announcement, QAccessible::Notification);
    return nullptr;
}

QAccessible::UpdateHandler previousHandler = nullptr;

void Deliver(QAccessibleEvent* event) {
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // Qt hands an event to the platform's bridge itself when no handler is installed: step aside
    // for this one, then put back whatever is installed (a handler chained to this one included).
    const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(installed);
}

// A field the focus leaves drops its selection (Qt's line edits do): told, a reader says the
// field's text is unselected as the user arrives at the next control, of a field no longer there.
bool DroppedByTheFocusLeaving(QAccessibleEvent* event) {
    if (event->type() != QAccessible::TextSelectionChanged) return false;
    auto* widget = qobject_cast<QWidget*>(event->object());
    if (!widget || widget->hasFocus()) return false;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface && iface->textInterface() && iface->textInterface()->selectionCount() == 0;
}

void FilterUpdate(QAccessibleEvent* event) {
    if (DroppedByTheFocusLeaving(event)) return;
    Deliver(event);
}

}  // namespace

void InstallFormAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(MakeFormInterface);
        previousHandler = QAccessible::installUpdateHandler(FilterUpdate);
        return true;
    }();
    (void)installed;
}

RunReport::RunReport(TRichEdit& view, const TOpenDialog& dialog) : view_(view), dialog_(dialog) {
    InstallFormAccessibility();
    AnnouncementOf(view.View().window())->hide();  // the last run's, told already
    view.View().Accessibility().QuietSelection(true);
}

RunReport::~RunReport() {
    view_.View().Accessibility().QuietSelection(false);
    const QString outcome = Outcome();
    view_.View().setAccessibleDescription(outcome);  // Qt tells of the change, even to the same text
    Announcement* announcement = AnnouncementOf(view_.View().window());
    announcement->setAccessibleName(outcome == QStringLiteral("Empty") ? QStringLiteral("The view is empty") : outcome);
    announcement->show();
}

void RunReport::Clear() {
    view_.Clear();
    lines_ = 0;
    red_ = false;
}

void RunReport::SetText(const SharedText& text) {
    view_.SetText(text);
    lines_ = 0;
}

void RunReport::SetText(const ChunkText& chunks) {
    view_.SetText(chunks);
    lines_ = chunks.count;
    width_ = chunks.width;
}

Pos RunReport::Length() const { return view_.Length(); }
void RunReport::ReplaceLine(Pos line, std::string_view text) { view_.ReplaceLine(line, text); }
void RunReport::ColourEvery(Pos stride, Pos last, TColor colour) { view_.ColourEvery(stride, last, colour); }
void RunReport::SetSelStart(Pos p) { view_.SetSelStart(p); }
void RunReport::SetSelLength(Pos n) { view_.SetSelLength(n); }

void RunReport::SetSelColour(TColor colour) {
    view_.SetSelColour(colour);
    red_ = red_ || colour == clRed;
}

QString RunReport::Outcome() const {
    const Pos length = view_.Length();
    if (length == 0) return QStringLiteral("Empty");
    // The file as the dialog showed its name: its bytes need not be UTF-8.
    const std::string path = dialog_.FileName();
    const QString name = ShownName(std::string_view(path).substr(path.rfind('/') + 1));
    if (lines_ > 0) return QStringLiteral("%1: %2 lines at width %3").arg(name).arg(lines_).arg(width_);
    if (red_) return QStringLiteral("%1: whole, %2 bytes in red").arg(name).arg(length);
    return QStringLiteral("%1: %2 bytes").arg(name).arg(length);
}

}  // namespace bytefold
