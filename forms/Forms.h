// Forms and the application object: the window, the message loop, and where errors end up.
#pragma once

#include <QApplication>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/LoadProgress.h"
#include "forms/Controls.h"

namespace bytefold {

class TForm;
class RunProgress;

// The top-level window of a form: tells its form when the user closes it.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    TForm* form_;
};

class TForm : public TControl {
    BYTEFOLD_CLASS_INFO
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(std::string_view caption);
    // A form's bounds are the whole window's, frame included, on the screen.
    int Left() const override;
    int Top() const override;
    int Width() const override;
    int Height() const override;
    void SetBounds(int left, int top, int width, int height) override;
    // A stored form description carries these, so its reader takes them; nothing here reads them
    // (Qt scales for the screen and measures text itself, and components are made in one order).
    void SetPixelsPerInch(int v) { pixelsPerInch_ = v; }
    void SetTextHeight(int v) { textHeight_ = v; }
    void SetOldCreateOrder(bool v) { oldCreateOrder_ = v; }

    void Show();
    // Makes the form the active window again, with its focus where it was, in Qt at once and then
    // in the window system: after a dialog whose closing left no window active.
    void Reactivate();

private:
    friend class FormWindow;
    // Puts the window at its bounds, within the free area of the screen they fall on: moved in
    // and, where larger than that area, made smaller.
    void ApplyBounds();
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    QMargins frameApplied_;  // the window manager's frame the bounds were last applied with
    int pixelsPerInch_ = 96;
    int textHeight_ = 0;
    bool oldCreateOrder_ = false;
};

// Reads a stored form description into a form just made: creates its components by class name,
// sets their properties by name, binds events to the form's published methods and components to
// its published fields. Raises EReadError naming whatever it does not know.
void ReadForm(TForm& form, std::string_view description);

class TApplication : public TComponent {
    BYTEFOLD_CLASS_INFO
public:
    TApplication();
    ~TApplication() override;

    // Starts Qt with no arguments of the program's: they reach nothing.
    void Initialize();
    // Makes a form of class T from the stored description of its class; the first becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        reference = nullptr;
        auto form = std::make_unique<T>(this);
        ReadForm(*form, FindFormResource(T::StaticClass().name));
        if (!mainForm_) mainForm_ = form.get();
        reference = form.release();
    }
    // Shows the main form and processes messages until the application terminates.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    TForm* MainForm() const { return mainForm_; }

    // The executable's file name without its folder, cut at the first '.', with every letter
    // after the first in lower case.
    std::string Title() const;
    // Shows an error in a modal box (ErrorBox): stop icon, the message as plain text, one OK
    // button, the application's title.
    void ShowException(const Exception& e);
    // Where errors that escape an event handler go: to OnException when set, else to
    // ShowException; EAbort, a run the user stopped, goes nowhere.
    void HandleException(const Exception& e);
    std::function<void(const Exception&)> OnException;

    // Once a dialog has closed and long work begins: a busy cursor, and the main form repainted
    // where the dialog's picture was, without taking any input (a second click must not start
    // while the first works). It lasts until the event handler being dispatched has returned or
    // failed and the main form is painted; keys and clicks that came meanwhile are dropped. A
    // load meanwhile reports to Progress(), which keeps the window painted, shows how far it has
    // got once it takes long, and lets Escape or Cancel stop it.
    void BeginBusy();
    void EndBusy();
    RunProgress* Progress() const { return progress_.get(); }
    // After a dialog that may leave no window active: once the window system has answered its
    // closing, the main form is made active again if no window is.
    void ReactivateAfterDialog();

private:
    friend class TForm;
    void FormDestroyed(TForm* form) {
        if (mainForm_ == form) mainForm_ = nullptr;
    }
    std::unique_ptr<QApplication> qt_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool busy_ = false;
    std::unique_ptr<RunProgress> progress_;
    std::unique_ptr<LoadProgressScope> progressScope_;
};

// The program's single application object, alive while a TApplicationScope is.
extern TApplication* Application;

// The application object's life: made before the entry's first step, freed after its last.
class TApplicationScope {
public:
    TApplicationScope();
    ~TApplicationScope();
    TApplicationScope(const TApplicationScope&) = delete;
    TApplicationScope& operator=(const TApplicationScope&) = delete;
};

// Runs an event handler as the message dispatch does: an error that escapes it goes to the application.
void Dispatch(const std::function<void()>& handler);

// The error box's text and title, by the rules above.
std::string ErrorBoxText(std::string_view message);
std::string TitleFromExecutable(std::string_view path);

// Bounds moved into an area and, where larger than it, made as small as it: unchanged when they fit.
QRect FitWithin(const QRect& bounds, const QRect& area);

}  // namespace bytefold
