// The system calls of the V4L2 driver, behind an interface that tests can script.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Each call follows its system call: a failure gives -1 (MAP_FAILED for Mmap) with errno set.
class V4l2System {
  public:
    virtual ~V4l2System() = default;
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* address, size_t length) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int Stat(const std::string& path, struct stat* info) = 0;
    // The name of a group, or its number when it has none.
    virtual std::string GroupName(gid_t group) = 0;
    // The names in a folder (none when it cannot be read), and the path a link leads to, every
    // link resolved (empty when it leads nowhere).
    virtual std::vector<std::string> ListDirectory(const std::string& folder) = 0;
    virtual std::string ResolvePath(const std::string& path) = 0;
};

// The calls that go to the kernel.
V4l2System& SystemV4l2();
// What the V4L2 driver uses: the system's calls unless a test has put its script in place.
V4l2System& CurrentV4l2System();
void SetV4l2System(V4l2System* system);  // null: the system's calls again
