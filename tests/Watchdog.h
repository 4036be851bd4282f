// Watchdog: turns a hang into a failure with a reason, instead of a stuck test run.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bytefold::testutil {

class Watchdog {
public:
    // After `seconds`, prints "FAILED: <what> blocked (watchdog)" and ends the test program.
    Watchdog(unsigned seconds, const char* what) {
        std::snprintf(Message(), kMessageSize, "\nFAILED: %s blocked (watchdog)\n", what);
        struct sigaction action {};
        action.sa_handler = [](int) {
            [[maybe_unused]] const auto ignored = ::write(2, Message(), std::strlen(Message()));
            ::_exit(3);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous_);
        ::alarm(seconds);
    }
    ~Watchdog() {
        ::alarm(0);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static constexpr std::size_t kMessageSize = 160;
    static char* Message() {
        static char message[kMessageSize];  // written before the alarm is set, read by the handler
        return message;
    }
    struct sigaction previous_ {};
};

}  // namespace bytefold::testutil
