// libFuzzer target: the YUV4MPEG2 reader on any file, as corvane-enc reads one: its header, the
// coding size it chooses, the frame count, every frame to the end, and once more from the start.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/worker_thread.h"
#include "sources/y4m_source.h"

namespace {

// The reader takes a descriptor: the input as a file in memory.
int FileOf(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("y4m", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Reads the stream to its end; returns a sum of its bytes, so that nothing is optimised away.
unsigned ReadAll(Y4mReader& reader) {
    std::vector<uint8_t> chunk(50000);  // not a whole frame: reads cross frames
    unsigned sum = 0;
    for (;;) {
        const size_t n = reader.Read(chunk.data(), chunk.size());
        for (size_t i = 0; i < n; i += 997) sum += chunk[i];
        if (n < chunk.size()) return sum;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = FileOf(data, size);
    if (fd < 0) return 0;
    unsigned sum = 0;
    {
        Y4mReader reader;
        std::string message;
        if (reader.Open(fd, "input", &message)) {
            const int format = ChooseCodingFormat(reader.Width(), reader.Height());
            if (format >= 0) {
                reader.SetFormat(format);
                sum += unsigned(reader.CountFrames());
                sum += ReadAll(reader);
                if (reader.SeekToBegin(0) == 0) sum += ReadAll(reader);
                sum += unsigned(reader.Problem().size());
            }
        }
    }
    ::close(fd);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
