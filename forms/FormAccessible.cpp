// What screen readers hear of a form beyond its controls: its window as a frame, a run's outcome,
// and quiet about the run's own selection.
#include "forms/FormAccessible.h"

#include "forms/ShownNames.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include "forms/Dialogs.h"
#include "forms/Forms.h"
#include "forms/RichEdit.h"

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

// The run whose selection is not announced: its view, whether it is still running, and the
// selection it left, quiet for as long as the document's selection is that one.
struct QuietSelection {
    QPointer<RichView> view;
    bool running = false;
    Pos start = 0, length = 0;
};

QuietSelection& Quiet() {
    static QuietSelection quiet;
    return quiet;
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

void FilterUpdate(QAccessibleEvent* event) {
    QuietSelection& quiet = Quiet();
    if (event->type() == QAccessible::TextSelectionChanged && quiet.view && event->object() == quiet.view.data()) {
        const RichDocument& doc = quiet.view->Document();
        if (quiet.running || (doc.SelStart() == quiet.start && doc.SelLength() == quiet.length)) return;
        quiet.view = nullptr;  // the user's own selection from here on
    }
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
    QuietSelection& quiet = Quiet();
    quiet.view = &view.View();
    quiet.running = true;
}

RunReport::~RunReport() {
    QuietSelection& quiet = Quiet();
    if (quiet.view == &view_.View()) {
        const RichDocument& doc = view_.Document();
        quiet.running = false;
        quiet.start = doc.SelStart();
        quiet.length = doc.SelLength();
    }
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
