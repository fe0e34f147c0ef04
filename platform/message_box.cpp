// Message boxes through the installed handler.
#include "platform/message_box.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Keeps one handler for the whole program and passes each message to it, or to standard error
// while none is set. The functions that read or replace the handler do so under handlerLock.
std::mutex handlerLock;
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

void PrintMessageToStandardError(const MessageBoxRequest& request) {
    std::fputs(request.text.c_str(), stderr);
    if (request.text.empty() || request.text.back() != '\n') std::fputc('\n', stderr);
    if (request.cause != 0) std::fprintf(stderr, "%s\n", std::strerror(request.cause));
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> hold(handlerLock);
    Handler() = std::move(handler);
}

int AfxMessageBox(const std::string& text, unsigned type, int cause) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> hold(handlerLock);
        // Copied so that the handler runs with the lock released: it may then show another message
        // or install a new handler without a deadlock.
        handler = Handler();
    }
    const MessageBoxRequest request{text, type, cause};
    if (handler) {
        handler(request);
    } else {
        PrintMessageToStandardError(request);
    }
    return 1;
}
