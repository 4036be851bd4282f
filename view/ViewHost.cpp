/*
 * Runs each action given to it at once and turns a std::exception that escapes into a logged
 * warning, through one shared host object.
 */
#include "view/ViewHost.h"

#include <QtGlobal>
#include <exception>

namespace bytefold {

namespace {
class LoggingHost final : public ViewHost {
public:
    void Act(const std::function<void()>& action) override {
        try {
            action();
        } catch (const std::exception& e) {
            qWarning("bytefold view: %s", e.what());
        }
    }
};
}  // namespace

ViewHost& LoggingViewHost() {
    static LoggingHost host;
    return host;
}

}  // namespace bytefold
