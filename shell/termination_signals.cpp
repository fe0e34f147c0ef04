// Termination signals through a self-pipe, read on the UI thread.
#include "shell/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeEnds[2] = {-1, -1};
std::atomic<int> pending{0};
std::function<void(int)> closer;

// The number travels in `pending`, stored before the byte is written, and the byte only wakes the
// UI thread. `pending` stays set after the closer has run, so a later signal also takes the
// second-signal path.
void OnSignal(int number) {
    // Only what a signal handler may do: the second one restores the default and dies of it.
    if (pending.exchange(number) != 0) {
        signal(number, SIG_DFL);
        // The signal is blocked inside its own handler, so the raised one strikes on return.
        raise(number);
        return;
    }
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
}

}  // namespace

void EndOnTerminationSignals(std::function<void(int signal)> close) {
    closer = std::move(close);
    pending.store(0);
    if (!closer) {
        for (const int number : kSignals) signal(number, SIG_DFL);
        return;
    }
    if (pipeEnds[0] < 0) {
        // Non-blocking ends the drain loop below at an empty pipe instead of hanging the UI
        // thread, and keeps the handler's write from waiting.
        if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte = 0;
            while (read(pipeEnds[0], &byte, 1) == 1) {
            }
            const int number = pending.load();
            if (number != 0 && closer) closer(number);
        });
    }
    // Installed last, so that the handler finds an open pipe.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) sigaction(number, &action, nullptr);
}
