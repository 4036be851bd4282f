// RunProgress: a long load's progress, shown after half a second, and the user's way out of it.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <chrono>
#include <memory>

#include "core/LoadProgress.h"

class QEvent;
class QObject;
class QWidget;

namespace bytefold {

// While a run works, the loads report here. Every few dozen milliseconds the window's events are
// processed (it stays painted; keys and clicks stay dropped, but Escape and those meant for the
// progress box), and after half a second a box shows the bytes read so far with a Cancel button.
// Escape, Cancel or the window's close stop the load.
class RunProgress final : public LoadProgress {
public:
    explicit RunProgress(QWidget* owner);
    ~RunProgress() override;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    bool Advance(Pos done, Pos total) override;
    // Whether a key or click that arrives during the run is let through: those for the progress
    // box. Escape, wherever it is sent (and as the shortcut the box's own Escape makes of it while
    // the box is active), stops the load instead.
    bool TakesInput(QObject* receiver, QEvent* event);
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    // The box, once shown: for tests.
    QProgressDialog* Box() const { return box_.get(); }

    static constexpr std::chrono::milliseconds kShowAfter{500};
    static constexpr std::chrono::milliseconds kPumpEvery{8};  // well within a frame at 60 Hz, with the work between

private:
    using Clock = std::chrono::steady_clock;
    QPointer<QWidget> owner_;
    std::unique_ptr<QProgressDialog> box_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point pumped_ = start_;
    bool cancelled_ = false;
};

}  // namespace bytefold
