// ViewHost: what a view asks of the program it is part of: where a user's action runs and its error goes.
#pragma once

#include <functional>

namespace bytefold {

class ViewHost {
public:
    virtual ~ViewHost() = default;
    // Runs what the user asked for (a key, a paste, a screen reader's edit); an error that escapes
    // it is the host's to show. The view never lets one reach Qt's event loop.
    virtual void Act(const std::function<void()>& action) = 0;
    // Long work begins inside the current action (a paste read from another program): the host
    // may show itself busy until Act returns.
    virtual void BeginBusy() {}
};

// The host of a view with none of its own: it runs each action and logs what escapes it.
ViewHost& LoggingViewHost();

}  // namespace bytefold
