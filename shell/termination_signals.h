// SIGINT, SIGTERM and SIGHUP end the program as closing its main window does: a run going on ends
// its stream properly instead of leaving a file cut off in the middle of a picture.
#pragma once

#include <functional>

// Calls `close(signal)` on the UI thread after one of the signals arrived. A second signal while
// the first is handled ends the program at once, as the default would have. Null restores the
// default handling.
void EndOnTerminationSignals(std::function<void(int signal)> close);
