// YUV4MPEG2 reading.
#include "sources/y4m_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "encoder/h261_encoder.h"

namespace {

constexpr size_t kHeaderLimit = 4096;
constexpr int kMaxDimension = 16384;

bool ParsePositive(const std::string& text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return v > 0;
}

// Whether `count` bytes (a whole header line, or `open`: the start of one) can begin a frame
// header: "FRAME" alone or followed by its parameters.
bool BeginsFrameHeader(const void* bytes, size_t count, bool open) {
    const char* text = static_cast<const char*>(bytes);
    if (count < 5) return open && std::memcmp(text, "FRAME", count) == 0;
    if (std::memcmp(text, "FRAME", 5) != 0) return false;
    return count == 5 || text[5] == ' ' || (open && text[5] == '\n');
}

// Whether a frame's bytes hold a frame header: "FRAME" and a space or the line's end.
bool HoldsFrameHeader(const std::vector<uint8_t>& bytes) {
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (const void* found = ::memmem(at, left, "FRAME", 5)) {
        const auto* hit = static_cast<const uint8_t*>(found);
        const size_t skip = size_t(hit - at);
        if (skip + 5 < left && (hit[5] == ' ' || hit[5] == '\n')) return true;
        at = hit + 1;
        left -= skip + 1;
    }
    return false;
}

}  // namespace

Y4mReader::~Y4mReader() {
    for (int& end : wakePipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

bool Y4mReader::Open(int descriptor, const std::string& streamName, std::string* message) {
    fd = descriptor;
    name = streamName;
    struct stat info {};
    regularFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regularFile && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *message = "Can't read " + name + ": " + std::strerror(errno);
        return false;
    }
    buffer.resize(1 << 16);
    if (regularFile) dataStart = ::lseek(fd, 0, SEEK_CUR);

    std::string line;
    const LineEnd headerEnd = ReadLine(line, kHeaderLimit);
    const bool tagged = line.rfind("YUV4MPEG2", 0) == 0 && (line.size() == 9 || line[9] == ' ');
    if (readError != 0) {
        *message = "Can't read " + name + ": " + std::strerror(readError);
        return false;
    }
    if (headerEnd == LineEnd::kEndOfStream && line.empty()) {
        *message = name + " is not a YUV4MPEG2 stream: it is empty";
        return false;
    }
    if (headerEnd == LineEnd::kTooLong && tagged) {
        *message = name + ": its YUV4MPEG2 header is longer than " + std::to_string(kHeaderLimit) +
                   " bytes";
        return false;
    }
    if (headerEnd == LineEnd::kEndOfStream && tagged) {
        *message = name + " ends inside its YUV4MPEG2 header";
        return false;
    }
    if (headerEnd != LineEnd::kLine || !tagged) {
        *message = name + " is not a YUV4MPEG2 stream";
        return false;
    }
    dataStart += off_t(line.size() + 1);
    std::string colourSpace = "420jpeg";
    size_t at = 9;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end == at) break;
        const std::string token = line.substr(at, end - at);
        at = end;
        // Interlacing, frame rate, aspect ratio and X extensions do not change what is coded.
        if (token[0] == 'W' && !ParsePositive(token.substr(1), width)) width = -1;
        if (token[0] == 'H' && !ParsePositive(token.substr(1), height)) height = -1;
        if (token[0] == 'C') colourSpace = token.substr(1);
    }
    if (width <= 0 || height <= 0) {
        *message = name + " has no valid picture size in its YUV4MPEG2 header";
        return false;
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        *message = name + ": pictures of " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels are too large";
        return false;
    }
    if (colourSpace != "420jpeg" && colourSpace != "420paldv" && colourSpace != "420mpeg2" &&
        colourSpace != "420") {
        *message = "Can't code the YUV4MPEG2 colour space C" + colourSpace + " of " + name +
                   ": only 8-bit 4:2:0 (C420jpeg, C420paldv, C420mpeg2, C420) can be coded";
        return false;
    }
    const size_t chroma = size_t((width + 1) / 2) * size_t((height + 1) / 2);
    sourceFrame.resize(size_t(width) * size_t(height) + 2 * chroma);
    return true;
}

void Y4mReader::SetFormat(int rawFormat) {
    codedWidth = rawFormat == kFormatQcif ? 176 : 352;
    codedHeight = rawFormat == kFormatQcif ? 144 : 288;
    frame.resize(size_t(codedWidth) * size_t(codedHeight) * 3 / 2);
    framePos = frame.size();
}

int64_t Y4mReader::CountFrames() {
    if (!regularFile) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    int64_t count = 0;
    off_t at = dataStart;
    // As long a frame header as the reader takes.
    std::vector<char> head(kHeaderLimit + 1);
    for (;;) {
        const ssize_t n = ::pread(fd, head.data(), head.size(), at);
        if (n <= 0) break;
        const std::string number = std::to_string(count + 1);
        const size_t got = size_t(n);
        const void* newline = std::memchr(head.data(), '\n', got);
        const size_t lineLength =
            newline != nullptr ? size_t(static_cast<const char*>(newline) - head.data()) : got;
        if (!BeginsFrameHeader(head.data(), lineLength, newline == nullptr)) {
            SetProblem("frame " + number + " does not begin with FRAME", true);
            break;
        }
        if (newline == nullptr) {
            // A file that ends inside a header was cut there.
            if (got == head.size()) {
                SetProblem("frame " + number + " has a header longer than " +
                               std::to_string(kHeaderLimit) + " bytes",
                           true);
            }
            break;
        }
        const off_t next = at + off_t(lineLength + 1) + off_t(sourceFrame.size());
        if (next > info.st_size) break;
        at = next;
        ++count;
    }
    // Bytes after the last whole frame count as one more frame, so that the run reaches them and
    // says what is wrong with them instead of dropping them in silence.
    if (count > 0 && at < info.st_size) ++count;
    return count;
}

bool Y4mReader::Fill() {
    if (bufferPos > 0) {
        std::memmove(buffer.data(), buffer.data() + bufferPos, bufferEnd - bufferPos);
        bufferEnd -= bufferPos;
        bufferPos = 0;
    }
    for (;;) {
        if (cancelled.load()) return false;
        if (!regularFile) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int ready = ::poll(waits, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            // Data that is there is still read; a quiet stream gives way to the cancel.
            if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
        }
        const ssize_t n = ::read(fd, buffer.data() + bufferEnd, buffer.size() - bufferEnd);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) return false;
        bufferEnd += size_t(n);
        return true;
    }
}

Y4mReader::LineEnd Y4mReader::ReadLine(std::string& line, size_t limit) {
    line.clear();
    for (;;) {
        if (bufferPos == bufferEnd && !Fill()) return LineEnd::kEndOfStream;
        const uint8_t* start = buffer.data() + bufferPos;
        const size_t available = bufferEnd - bufferPos;
        const void* newline = std::memchr(start, '\n', available);
        const size_t take =
            newline != nullptr ? size_t(static_cast<const uint8_t*>(newline) - start) : available;
        line.append(reinterpret_cast<const char*>(start), take);
        if (line.size() > limit) return LineEnd::kTooLong;
        bufferPos += take;
        if (newline != nullptr) {
            ++bufferPos;
            return LineEnd::kLine;
        }
    }
}

bool Y4mReader::ReadBytes(uint8_t* out, size_t count) {
    while (count > 0) {
        if (bufferPos == bufferEnd && !Fill()) return false;
        const size_t take = std::min(count, bufferEnd - bufferPos);
        std::memcpy(out, buffer.data() + bufferPos, take);
        bufferPos += take;
        out += take;
        count -= take;
    }
    return true;
}

bool Y4mReader::FrameOrEndFollows() {
    while (bufferEnd - bufferPos < 5) {
        // A stop in the middle gives the frame the benefit of the doubt.
        if (!Fill()) return cancelled.load() || readError == 0;
        if (bufferEnd - bufferPos >= 5) break;
    }
    return BeginsFrameHeader(buffer.data() + bufferPos, bufferEnd - bufferPos, true);
}

void Y4mReader::SetProblem(std::string text, bool isDamage) {
    problem = std::move(text);
    damaged = isDamage;
}

bool Y4mReader::NextFrame() {
    if (ended) return false;
    ended = true;
    const std::string number = std::to_string(framesRead + 1);
    std::string line;
    const LineEnd end = ReadLine(line, kHeaderLimit);
    if (end == LineEnd::kEndOfStream && cancelled.load()) return false;
    if (readError != 0) {
        SetProblem(std::string("it cannot be read: ") + std::strerror(readError), true);
        return false;
    }
    if (end == LineEnd::kEndOfStream && line.empty()) return false;
    if (!BeginsFrameHeader(line.data(), line.size(), end == LineEnd::kEndOfStream)) {
        SetProblem("frame " + number + " does not begin with FRAME", true);
        return false;
    }
    if (end == LineEnd::kEndOfStream) {
        SetProblem("the stream ends in the header of frame " + number, false);
        return false;
    }
    if (end == LineEnd::kTooLong) {
        SetProblem("frame " + number + " has a header longer than " + std::to_string(kHeaderLimit) +
                       " bytes",
                   true);
        return false;
    }
    if (!ReadBytes(sourceFrame.data(), sourceFrame.size())) {
        if (readError != 0) {
            SetProblem(std::string("it cannot be read: ") + std::strerror(readError), true);
        } else if (!cancelled.load()) {
            SetProblem("the stream ends in the middle of frame " + number, false);
        }
        return false;
    }
    // A frame shorter than the stream's picture size takes the next frame's header into its
    // bytes; where they hold one, what follows them tells a short frame from a whole one.
    if (HoldsFrameHeader(sourceFrame) && !FrameOrEndFollows()) {
        SetProblem("frame " + number + " is short: frame " + std::to_string(framesRead + 2) +
                       " begins inside it",
                   true);
        return false;
    }
    // The centre of the picture, from even offsets so that each chroma sample keeps its 2 × 2 luma.
    const int x = ((width - codedWidth) / 2) & ~1;
    const int y = ((height - codedHeight) / 2) & ~1;
    const size_t chromaWidth = size_t((width + 1) / 2);
    const size_t chromaPlane = chromaWidth * size_t((height + 1) / 2);
    const uint8_t* srcY = sourceFrame.data();
    const uint8_t* srcCb = srcY + size_t(width) * size_t(height);
    const uint8_t* srcCr = srcCb + chromaPlane;
    uint8_t* out = frame.data();
    for (int j = 0; j < codedHeight; ++j, out += codedWidth) {
        std::memcpy(out, srcY + size_t(y + j) * size_t(width) + size_t(x), size_t(codedWidth));
    }
    for (const uint8_t* plane : {srcCb, srcCr}) {
        for (int j = 0; j < codedHeight / 2; ++j, out += codedWidth / 2) {
            std::memcpy(out, plane + size_t(y / 2 + j) * chromaWidth + size_t(x / 2),
                        size_t(codedWidth / 2));
        }
    }
    framePos = 0;
    ++framesRead;
    ended = false;
    return true;
}

size_t Y4mReader::Read(void* data, size_t count) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        if (framePos == frame.size() && !NextFrame()) break;
        const size_t take = std::min(count - done, frame.size() - framePos);
        std::memcpy(out + done, frame.data() + framePos, take);
        framePos += take;
        done += take;
    }
    return done;
}

int Y4mReader::SeekToBegin(uint64_t position) {
    if (position != 0) return EINVAL;
    if (!regularFile) return framesRead == 0 && framePos == frame.size() ? 0 : ESPIPE;
    if (::lseek(fd, dataStart, SEEK_SET) < 0) return errno;
    bufferPos = bufferEnd = 0;
    framePos = frame.size();
    framesRead = 0;
    ended = false;
    problem.clear();
    damaged = false;
    return 0;
}

void Y4mReader::Cancel() {
    cancelled.store(true);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe is already awake.
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
    }
}
