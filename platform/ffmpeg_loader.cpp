// Finding and opening the FFmpeg module.
#include "platform/ffmpeg_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct Loaded {
    const CorvaneFfmpegApi* api = nullptr;
    std::string error;
};

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, size_t(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string{} : exe.substr(0, slash);
}

Loaded Load() {
    std::vector<std::string> candidates;
    if (const char* forced = std::getenv("CORVANE_FFMPEG_MODULE"); forced != nullptr) {
        candidates.emplace_back(forced);
    } else {
        // Beside the executable (the build tree), then the installed layout's bin/ and
        // lib/corvane/: relative, so that an installed or copied tree loads its own module.
        const std::string folder = ExecutableFolder();
        if (!folder.empty()) {
            candidates.push_back(folder + "/" + kFfmpegModuleName);
            candidates.push_back(folder + "/../lib/corvane/" + kFfmpegModuleName);
        }
#ifdef CORVANE_FFMPEG_MODULE_PATH
        // The build's own module, for the build tree's other programs (the tests) only: a copy
        // of a tool elsewhere must not load the module of the tree it was built in.
        const std::string built = CORVANE_FFMPEG_MODULE_PATH;
        const std::string buildTree = built.substr(0, built.rfind("/tools/") + 1);
        if (!folder.empty() && buildTree.size() > 1 && (folder + "/").rfind(buildTree, 0) == 0) {
            candidates.push_back(built);
        }
#endif
    }
    Loaded result;
    std::string tried;
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), R_OK) != 0) {
            tried += "\n  " + path + ": not found";
            continue;
        }
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            tried += "\n  " + path + ": " + (why != nullptr ? why : "cannot be loaded");
            continue;
        }
        using Entry = const CorvaneFfmpegApi* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(module, "corvane_ffmpeg_api"));
        const CorvaneFfmpegApi* api = entry != nullptr ? entry() : nullptr;
        if (api == nullptr || api->version != kCorvaneFfmpegApiVersion) {
            tried += "\n  " + path + ": not a module of this version";
            ::dlclose(module);
            continue;
        }
        // The module stays loaded until the program ends.
        result.api = api;
        return result;
    }
    result.error = std::string("The FFmpeg module ") + kFfmpegModuleName +
                   " could not be loaded; AVI files and camera formats need it." + tried;
    return result;
}

}  // namespace

const CorvaneFfmpegApi* LoadFfmpegModule(std::string* error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (loaded.api == nullptr && error != nullptr) *error = loaded.error;
    return loaded.api;
}
