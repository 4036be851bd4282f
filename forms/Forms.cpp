#include "forms/Forms.h"

#include "forms/ShownNames.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "core/Executable.h"
#include "forms/ErrorBox.h"
#include "forms/FormAccessible.h"
#include "forms/RunProgress.h"
#include "forms/WindowGone.h"

namespace bytefold {

TApplication* Application = nullptr;

// ---- TForm ----

void FormWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && Application && Application->MainForm() == form_) Application->Terminate();
}

void FormWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    form_->ApplyBounds();  // the frame's size is known once the window is on the screen
}

void FormWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window manager frames the window after it is shown: the bounds then hold a frame they did
    // not count, and the window may reach past the screen's edge by it.
    if (windowHandle() && windowHandle()->frameMargins() != form_->frameApplied_) form_->ApplyBounds();
}

BYTEFOLD_DEFINE_CLASS(TForm, TControl, MadeByName::No,
    .properties = {
        {"Caption", props::String(&TForm::SetCaption)},
        {"PixelsPerInch", props::Integer(&TForm::SetPixelsPerInch)},
        {"TextHeight", props::Integer(&TForm::SetTextHeight)},
        {"OldCreateOrder", props::Boolean(&TForm::SetOldCreateOrder)},
    });

TForm::TForm(TComponent* owner) : TControl(owner, new FormWindow(this)) {
    InstallFormAccessibility();
    Widget()->setAutoFillBackground(true);
    ColourChanged();
}

TForm::~TForm() {
    if (Application) Application->FormDestroyed(this);
    // The controls go first, while the window they sit in still exists.
    DestroyComponents();
}

std::string TForm::Caption() const { return FromQString(Widget()->windowTitle()); }
void TForm::SetCaption(std::string_view caption) { Widget()->setWindowTitle(ToQString(caption)); }

int TForm::Left() const { return Widget()->isVisible() ? Widget()->frameGeometry().x() : left_; }
int TForm::Top() const { return Widget()->isVisible() ? Widget()->frameGeometry().y() : top_; }
int TForm::Width() const { return Widget()->isVisible() ? Widget()->frameGeometry().width() : width_; }
int TForm::Height() const { return Widget()->isVisible() ? Widget()->frameGeometry().height() : height_; }

void TForm::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    ApplyBounds();
}

namespace {
// The screen a window's bounds fall on: the one holding their top left corner, else their centre,
// else the screen the window is on.
QScreen* ScreenOf(const QRect& bounds, const QWidget* window) {
    if (QScreen* s = QGuiApplication::screenAt(bounds.topLeft())) return s;
    if (QScreen* s = QGuiApplication::screenAt(bounds.center())) return s;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}
}  // namespace

QRect FitWithin(const QRect& bounds, const QRect& area) {
    if (area.isEmpty()) return bounds;
    const int width = std::min(bounds.width(), area.width());
    const int height = std::min(bounds.height(), area.height());
    const int left = std::clamp(bounds.left(), area.left(), area.left() + area.width() - width);
    const int top = std::clamp(bounds.top(), area.top(), area.top() + area.height() - height);
    return {left, top, width, height};
}

void TForm::ApplyBounds() {
    QWidget* w = Widget();
    const QMargins frame = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
    frameApplied_ = frame;
    // The stored bounds are in logical pixels, as the screen's are: at any scale the window lands
    // on the screen, in the area panels leave free, where it was put when it fits there.
    QRect bounds(left_, top_, std::max(1, width_), std::max(1, height_));
    if (const QScreen* screen = ScreenOf(bounds, w)) bounds = FitWithin(bounds, screen->availableGeometry());
    w->move(bounds.topLeft());
    w->resize(std::max(1, bounds.width() - frame.left() - frame.right()), std::max(1, bounds.height() - frame.top() - frame.bottom()));
}

void TForm::Show() {
    Widget()->show();
    Widget()->raise();
    Widget()->activateWindow();
}

void TForm::Reactivate() {
    QWidget* w = Widget();
    if (!w->isVisible()) return;
    // Qt's own record first, so that the focus, and what screen readers are told of it, is back
    // at once; then the window system's, so that keys come here, once the program is back in its
    // loop. Asked for at once, the window system could grant it after a dialog opened meanwhile
    // (a click that follows at once) and leave that dialog, modal, without the focus.
    QApplication::setActiveWindow(w);
    QTimer::singleShot(0, w, [w] {
        if (w->isVisible() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget()) w->activateWindow();
    });
}


// ---- TApplication ----

namespace {

// The program's file, or its package's name where /proc cannot tell.
std::string ProgramPath() {
    const std::string path = ExecutablePath();
    return path.empty() ? std::string("bytefold") : path;
}

// An error that escaped an event handler, handed to the application as the message it shows:
// the program's own errors as they are, running out of memory as "Out of memory", any other
// standard error by its what(). Anything that is not a std::exception is no error of the
// platform's and goes on.
void HandleEscapedError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        if (Application) Application->HandleException(e);
    } catch (const std::bad_alloc&) {
        if (Application) Application->HandleException(EOutOfMemory(std::string(messages::OutOfMemory)));
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(Exception(e.what()));
    }
}

// Without XDG_RUNTIME_DIR, Qt makes its own runtime folder, TMPDIR/runtime-USER (mode 0700), the
// first time anything asks for it (its start-up does, looking for a flatpak), and leaves it
// behind. Where that folder is not there yet, Qt is pointed at one that is and that it takes
// as it is: the login session's /run/user/UID, else the home folder, each only when it is the
// user's own folder, no link, of mode 0700 (Qt would change another mode). Without either,
// Qt makes its own.
void NameAnExistingRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const uid_t uid = ::geteuid();
    struct stat info {};
    const auto usable = [&](const std::string& path) {
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 0777) == 0700;
    };
    const passwd* user = ::getpwuid(uid);
    if (!user) return;  // Qt cannot name its own folder either
    const std::string qtDefault = QDir::tempPath().toStdString() + "/runtime-" + user->pw_name;
    if (::lstat(qtDefault.c_str(), &info) == 0) return;  // Qt takes (or refuses) what is there
    const char* home = std::getenv("HOME");
    for (const std::string& path : {"/run/user/" + std::to_string(uid), std::string(home && *home == '/' ? home : "")}) {
        if (!path.empty() && usable(path)) {
            ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
            return;
        }
    }
}

// Errors that escape an event handler Qt delivers are caught where it dispatches them.
class QtApplication : public QApplication {
public:
    QtApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception&) {
            HandleEscapedError(std::current_exception());
        }
        return true;
    }
};

}  // namespace

BYTEFOLD_DEFINE_CLASS(TApplication, TComponent, MadeByName::No);

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    progressScope_.reset();
    progress_.reset();
    DestroyComponents();  // forms before Qt
    qt_.reset();
}

void TApplication::Initialize() {
    if (qt_) return;
    // Qt is given the executable's path as its name and no arguments at all.
    static std::string exe = ProgramPath();
    static char* argv[] = {exe.data(), nullptr};
    static int argc = 1;
    // Without a session bus, libdbus would start one for us (dbus-launch --autolaunch), writing
    // under HOME and leaving a daemon behind: Qt's screen-reader support asks for the bus. An
    // address that names no bus makes it do without, as it does wherever the bus is unreachable.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    NameAnExistingRuntimeFolder();
    qt_ = std::make_unique<QtApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the main form alone ends the program
}

void TApplication::Run() {
    if (!qt_) Initialize();
    if (terminated_) return;
    if (mainForm_) mainForm_->Show();
    EndWhenMainWindowIsDestroyed();
    QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

std::string TApplication::Title() const { return TitleFromExecutable(ProgramPath()); }

void TApplication::ShowException(const Exception& e) {
    if (!qt_) Initialize();
    QWidget* owner = mainForm_ ? mainForm_->Widget() : nullptr;
    // A path in the message ("Cannot open file %s") shows as the file dialog showed it: its
    // names' bytes need not be UTF-8.
    ErrorBox box(ToQString(Title()), ToQString(ErrorBoxText(FromQString(ShownPath(e.Message())))), owner);
    box.exec();
    // After a file dialog that left no window active, the window system gives the box's activation
    // to nobody again.
    ReactivateAfterDialog();
}

void TApplication::HandleException(const Exception& e) {
    if (dynamic_cast<const EAbort*>(&e)) return;
    if (OnException) {
        OnException(e);
    } else {
        ShowException(e);
    }
}

TApplicationScope::TApplicationScope() { Application = new TApplication; }

TApplicationScope::~TApplicationScope() {
    delete Application;
    Application = nullptr;
}

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Swallows the user's keys and clicks, whatever they are sent to, while installed on the
// application: all but those the run's progress takes (its box, and Escape to stop).
class InputDropper final : public QObject {
public:
    explicit InputDropper(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        RunProgress* progress = Application ? Application->Progress() : nullptr;
        return !(progress && progress->TakesInput(receiver, event));
    }
};

QObject* Dropper() {
    static QPointer<QObject> dropper;
    if (!dropper) dropper = new InputDropper(qApp);
    return dropper;
}

}  // namespace

void TApplication::BeginBusy() {
    if (busy_) return;
    busy_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Keys and clicks that come while busy are dropped, not kept for later: a Space meant for
    // nothing in particular must not press Button1 again once the run is over.
    qApp->installEventFilter(Dropper());
    progress_ = std::make_unique<RunProgress>(mainForm_ ? mainForm_->Widget() : nullptr);
    progressScope_ = std::make_unique<LoadProgressScope>(progress_.get());
    if (mainForm_) mainForm_->Widget()->repaint();
    // Lets the window system see the cursor and the repainted window.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TApplication::EndBusy() {
    if (!busy_) return;
    struct Ends {
        bool& busy;
        TApplication& app;
        ~Ends() {
            app.progressScope_.reset();
            app.progress_.reset();  // its box goes with it
            qApp->removeEventFilter(Dropper());
            QApplication::restoreOverrideCursor();
            busy = false;
        }
    } ends{busy_, *this};
    progressScope_.reset();
    progress_.reset();  // the box leaves before the window shows the result
    // The window listens again only once it shows the run's result: the paint is part of the
    // work. Then what the user did meanwhile, still queued, is taken from the queue and dropped;
    // sync() first asks the window system for everything it has sent.
    if (mainForm_) mainForm_->Widget()->repaint();
    // Qt's X11 layer keeps aside what it counts as input (keys, clicks and a window manager's
    // close) while BeginBusy processes events without input, and reads its queue again only when
    // its event source is woken: with nothing else coming, a close kept aside would wait for the
    // user's next click. The wake makes sync() take it now: a close ends the program, keys and
    // clicks are dropped.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    QGuiApplication::sync();
}

void TApplication::ReactivateAfterDialog() {
    if (busy_ || !mainForm_ || !mainForm_->Widget()->isVisible() || QApplication::activeModalWidget()) return;
    // The window system's answer to the dialog's closing is awaited with keys and clicks dropped,
    // as during a run: none may act before the form is back.
    qApp->installEventFilter(Dropper());
    QGuiApplication::sync();
    qApp->removeEventFilter(Dropper());
    if (!QApplication::activeWindow()) mainForm_->Reactivate();
}

void Dispatch(const std::function<void()>& handler) {
    std::exception_ptr error;
    try {
        handler();
    } catch (...) {
        error = std::current_exception();
    }
    // The busy state ends before an error box opens, and on every other way out.
    if (Application) Application->EndBusy();
    if (error) HandleEscapedError(error);
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

std::string TitleFromExecutable(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    const QString s = ToQString(name);
    return FromQString(s.left(1) + s.mid(1).toLower());  // the first letter stays as the file has it
}

}  // namespace bytefold
