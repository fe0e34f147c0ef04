// The V4L2 system calls, forwarded to the kernel.
#include "platform/v4l2_system.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <vector>

namespace {

class KernelV4l2 : public V4l2System {
  public:
    int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
    void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
        return ::mmap(nullptr, length, protection, flags, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    int Stat(const std::string& path, struct stat* info) override {
        return ::stat(path.c_str(), info);
    }
    std::string GroupName(gid_t group) override {
        std::vector<char> buffer(4096);
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->gr_name != nullptr) {
            return found->gr_name;
        }
        return std::to_string(group);
    }
    std::vector<std::string> ListDirectory(const std::string& folder) override {
        std::vector<std::string> names;
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) return names;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(directory);
        return names;
    }
    std::string ResolvePath(const std::string& path) override {
        char resolved[PATH_MAX];
        return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved)
                                                             : std::string();
    }
};

std::atomic<V4l2System*> scripted{nullptr};

}  // namespace

V4l2System& SystemV4l2() {
    static KernelV4l2 kernel;
    return kernel;
}

V4l2System& CurrentV4l2System() {
    V4l2System* system = scripted.load();
    return system != nullptr ? *system : SystemV4l2();
}

void SetV4l2System(V4l2System* system) {
    scripted.store(system);
}
