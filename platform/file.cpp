// The file object over POSIX descriptors.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

CFile::~CFile() {
    Close();
}

bool CFile::Open(const std::string& name, unsigned flags, CFileException* error) {
    Close();
    int mode = O_RDONLY;
    if (flags & modeReadWrite) {
        mode = O_RDWR;
    } else if (flags & modeWrite) {
        mode = O_WRONLY;
    }
    if (flags & modeCreate) mode |= O_CREAT | O_TRUNC;
    mode |= O_CLOEXEC;
    int descriptor;
    if (name == kStandardOutputPath && (flags & (modeWrite | modeReadWrite)) != 0) {
        // The descriptor the program was given, with the offset and the append mode the shell
        // set up: opening the path again would truncate a file that the shell appends to.
        descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        do {
            descriptor = ::open(name.c_str(), mode, 0666);
        } while (descriptor < 0 && errno == EINTR);
    }
    if (descriptor < 0) {
        lastError = errno;
        if (error != nullptr) error->m_cause = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        lastError = EISDIR;
        if (error != nullptr) error->m_cause = EISDIR;
        return false;
    }
    fd = descriptor;
    owned = true;
    path = name;
    lastError = 0;
    bytesWritten = 0;
    return true;
}

void CFile::Attach(int descriptor, const std::string& name) {
    Close();
    fd = descriptor;
    owned = false;
    path = name;
    lastError = 0;
}

size_t CFile::Read(void* data, size_t count) {
    const ByteSpan span{data, count};
    return ReadSpans(&span, 1);
}

size_t CFile::ReadSpans(const ByteSpan* spans, int count) {
    constexpr int kMostSpans = 8;
    if (count > kMostSpans) return ByteSource::ReadSpans(spans, count);
    iovec parts[kMostSpans];
    for (int i = 0; i < count; ++i) parts[i] = {spans[i].data, spans[i].count};
    size_t done = 0;
    int first = 0;
    while (first < count) {
        const ssize_t n = ::readv(fd, parts + first, count - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError = errno;
            break;
        }
        if (n == 0) break;
        done += size_t(n);
        // Past the spans filled, and into the one filled in part.
        auto left = size_t(n);
        while (first < count && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return done;
}

int CFile::Write(const void* data, size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError = errno;
            return errno;
        }
        done += size_t(n);
        bytesWritten += uint64_t(n);
    }
    return 0;
}

bool CFile::CanReadAt() const {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

size_t CFile::ReadAt(uint64_t position, void* data, size_t count) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, off_t(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

int CFile::SeekToBegin(uint64_t position) {
    return Seek(int64_t(position), begin) < 0 ? lastError : 0;
}

int64_t CFile::Seek(int64_t offset, SeekPosition from) {
    const int whence = from == begin ? SEEK_SET : (from == current ? SEEK_CUR : SEEK_END);
    const off_t at = ::lseek(fd, off_t(offset), whence);
    if (at < 0) {
        lastError = errno;
        return -1;
    }
    return int64_t(at);
}

int64_t CFile::GetLength() {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        lastError = errno;
        return -1;
    }
    return int64_t(info.st_size);
}

int CFile::Close() {
    if (fd < 0) return 0;
    int result = 0;
    if (owned && ::close(fd) != 0) {
        lastError = errno;
        result = errno;
    }
    fd = -1;
    owned = false;
    return result;
}
