// The file object's reads of several spans: every byte in order, in one go or across the short
// reads of a pipe, and short at the end of a file; and its reads at positions.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> Numbered(size_t count) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = uint8_t(i * 131 + i / 251);
    return v;
}

// Spans of the given sizes over one buffer, in order.
struct Spans {
    explicit Spans(const std::vector<size_t>& sizes) {
        size_t total = 0;
        for (const size_t s : sizes) total += s;
        bytes.assign(total, 0xAA);
        for (size_t at = 0, i = 0; i < sizes.size(); at += sizes[i++]) {
            spans.push_back({bytes.data() + at, sizes[i]});
        }
    }
    std::vector<uint8_t> bytes;
    std::vector<ByteSpan> spans;
};

TEST(File, SpansReadEveryByteInOrderAndStopShortAtTheEnd) {
    TempDir dir;
    const std::string path = dir.Path("frames.raw");
    const std::vector<uint8_t> content = Numbered(3 * 38016 + 100);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);

    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeRead | CFile::typeBinary));
    for (int frame = 0; frame < 3; ++frame) {
        Spans planes({25344, 0, 6336, 6336});
        ASSERT_EQ(file.ReadSpans(planes.spans.data(), int(planes.spans.size())), 38016u);
        EXPECT_TRUE(
            std::equal(planes.bytes.begin(), planes.bytes.end(), content.begin() + frame * 38016));
    }
    // 100 bytes are left: the first span takes them, the others nothing.
    Spans rest({64, 64, 64});
    EXPECT_EQ(file.ReadSpans(rest.spans.data(), 3), 100u);
    EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.begin() + 100, content.end() - 100));
    EXPECT_EQ(rest.bytes[100], 0xAA);
    EXPECT_EQ(file.LastError(), 0);

    // Reads at positions leave the file's position where it is, and stop short at its end.
    ASSERT_TRUE(file.CanReadAt());
    ASSERT_EQ(file.SeekToBegin(38016), 0);
    std::vector<uint8_t> part(5000, 0xAA);
    EXPECT_EQ(file.ReadAt(70000, part.data(), part.size()), 5000u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + 70000));
    EXPECT_EQ(file.ReadAt(content.size() - 10, part.data(), part.size()), 10u);
    EXPECT_EQ(file.ReadAt(content.size() + 10, part.data(), part.size()), 0u);
    Spans next({38016});
    ASSERT_EQ(file.ReadSpans(next.spans.data(), 1), 38016u);
    EXPECT_TRUE(std::equal(next.bytes.begin(), next.bytes.end(), content.begin() + 38016));
}

// A pipe gives what has been written so far: the spans are filled across many short reads.
TEST(File, SpansAreFilledAcrossShortReads) {
    TempDir dir;
    const std::string path = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::vector<uint8_t> content = Numbered(50000);
    std::thread writer([&] {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return;
        for (size_t at = 0; at < content.size(); at += 777) {
            const size_t n = std::min<size_t>(777, content.size() - at);
            std::fwrite(content.data() + at, 1, n, f);
            std::fflush(f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::fclose(f);
    });
    CFile file;
    const bool opened = file.Open(path, CFile::modeRead | CFile::typeBinary);
    if (!opened) {
        // The writer waits for a reader: give it one, so that the test fails instead of hanging.
        FILE* reader = std::fopen(path.c_str(), "rb");
        if (reader != nullptr) {
            while (std::fgetc(reader) != EOF) {
            }
            std::fclose(reader);
        }
    }
    Spans spans({10000, 1, 20000, 18999, 2000});
    const size_t got = opened ? file.ReadSpans(spans.spans.data(), 5) : 0;
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(got, 50000u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), spans.bytes.begin()));
    EXPECT_FALSE(file.CanReadAt()) << "a pipe has no positions";
}

}  // namespace
