/*
 * Listens to the raw X11 events through a native event filter and terminates the application when
 * the main form's window is reported destroyed. The filter only observes, so Qt still handles
 * every event.
 */
#include "forms/WindowGone.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include "forms/Forms.h"
#include "view/ApplicationFilter.h"

namespace bytefold {
namespace {

class MainWindowWatch final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The mask drops the top bit, which X11 sets on events made with SendEvent.
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY || !Application || !Application->MainForm()) return false;
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // Qt destroys a window it made only along with its widget, which the form still has.
        QWidget* form = Application->MainForm()->Widget();
        // Unlike winId(), internalWinId() does not create a native window when there is none.
        if (form && form->internalWinId() == destroyed->window) Application->Terminate();
        return false;
    }
};

}  // namespace

void EndWhenMainWindowIsDestroyed() {
    static MainWindowWatch* watch = nullptr;
    if (watch || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    watch = new MainWindowWatch;
    // The callback clears the pointer, so that a later call can install a new watch.
    InstallForApplication(watch, [] { watch = nullptr; });
}

}  // namespace bytefold
