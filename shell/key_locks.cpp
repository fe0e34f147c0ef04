// Lock keys through the X keyboard extension. libX11 is opened at first use rather than linked:
// the program runs on other platforms of Qt as well, where there is nothing to ask.
#include "shell/key_locks.h"

#include <dlfcn.h>

#include <QGuiApplication>

namespace {

using GetIndicatorState = int (*)(Display*, unsigned, unsigned*);
constexpr unsigned kUseCoreKeyboard = 0x0100;

GetIndicatorState Function() {
    static GetIndicatorState function = [] {
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) library = dlopen("libX11.so.6", RTLD_LAZY);
        return library == nullptr
                   ? GetIndicatorState(nullptr)
                   : reinterpret_cast<GetIndicatorState>(dlsym(library, "XkbGetIndicatorState"));
    }();
    return function;
}

}  // namespace

std::optional<KeyLocks> ReadKeyLocks() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->display() == nullptr) return std::nullopt;
    const GetIndicatorState get = Function();
    unsigned state = 0;
    if (get == nullptr || get(x11->display(), kUseCoreKeyboard, &state) != 0) return std::nullopt;
    // The indicators of the standard keyboard map, in their usual order.
    return KeyLocks{(state & 1) != 0, (state & 2) != 0, (state & 4) != 0};
}
