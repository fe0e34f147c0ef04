// The read-ahead source: the bytes of its source in order, whatever the reads, and never a byte
// past the limit, the end, or a failed read.
#include "sources/read_ahead_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Bytes in memory, read in pieces of at most `piece` bytes; a read at `failAt` comes back short
// there, as a failing file's does.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::vector<uint8_t> content) : bytes(std::move(content)) {}
    size_t Read(void* data, size_t count) override {
        size_t n = std::min(count, bytes.size() - position);
        if (position < failAt) n = std::min(n, failAt - position);
        if (position >= failAt) n = 0;
        if (n > 0) std::memcpy(data, bytes.data() + position, n);
        position += n;
        return n;
    }
    int SeekToBegin(uint64_t to) override {
        if (to > bytes.size()) return 22;
        position = size_t(to);
        return 0;
    }
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t failAt = SIZE_MAX;
};

std::vector<uint8_t> Numbered(size_t count) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = uint8_t(i * 131 + i / 251);
    return v;
}

// Reads until a read comes back empty, in reads of the sizes given in turn.
std::vector<uint8_t> ReadAll(ByteSource& source, const std::vector<size_t>& sizes) {
    std::vector<uint8_t> out;
    for (size_t i = 0;; ++i) {
        std::vector<uint8_t> chunk(sizes[i % sizes.size()]);
        const size_t n = source.Read(chunk.data(), chunk.size());
        out.insert(out.end(), chunk.begin(), chunk.begin() + long(n));
        if (n == 0) return out;
    }
}

TEST(ReadAheadSource, GivesTheSourcesBytesUpToTheLimitTheEndOrAFailure) {
    constexpr size_t kBlock = 1000;
    struct Case {
        const char* name;
        size_t size, limit, failAt;
    };
    const Case cases[] = {
        {"limit on a block boundary", 10000, 7000, SIZE_MAX},
        {"limit inside a block", 10000, 7500, SIZE_MAX},
        {"end inside a block", 6500, 10000, SIZE_MAX},
        {"end on a block boundary", 6000, 10000, SIZE_MAX},
        {"failure inside a block", 10000, 10000, 4321},
        {"nothing to read", 0, 10000, SIZE_MAX},
        {"a limit of nothing", 10000, 0, SIZE_MAX},
    };
    // Frames of three planes, reads across blocks, and single bytes.
    const std::vector<std::vector<size_t>> patterns = {{600, 150, 250}, {2345}, {1}};
    for (const Case& c : cases) {
        for (const std::vector<size_t>& pattern : patterns) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << pattern[0]);
            MemorySource inner(Numbered(c.size));
            inner.failAt = c.failAt;
            ReadAheadSource ahead(inner, kBlock, c.limit);
            ASSERT_EQ(ahead.SeekToBegin(0), 0);
            const std::vector<uint8_t> got = ReadAll(ahead, pattern);
            const size_t expected = std::min({c.size, c.limit, c.failAt});
            ASSERT_EQ(got.size(), expected);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), inner.bytes.begin()));
            // Nothing past what the run takes is read from the source.
            EXPECT_EQ(inner.position, expected);
            uint8_t byte;
            EXPECT_EQ(ahead.Read(&byte, 1), 0u);
        }
    }
}

// Blocks taken whole in place, between reads of parts of blocks, give the same bytes; a block is
// only offered whole.
TEST(ReadAheadSource, BlocksTakenInPlaceFollowTheBytesRead) {
    MemorySource inner(Numbered(10500));
    ReadAheadSource ahead(inner, 1000, 10500);
    std::vector<uint8_t> got;
    size_t size = 0;
    for (int step = 0; step < 5; ++step) {
        const uint8_t* block = ahead.PeekBlock(size);
        ASSERT_NE(block, nullptr) << step;
        ASSERT_EQ(size, 1000u);
        got.insert(got.end(), block, block + size);
        ahead.TakeBlock();
        // Then part of a block: none is offered until the rest of it is read.
        std::vector<uint8_t> part(step % 2 == 0 ? 300 : 1000);
        ASSERT_EQ(ahead.Read(part.data(), part.size()), part.size());
        got.insert(got.end(), part.begin(), part.end());
        if (part.size() < 1000) {
            EXPECT_EQ(ahead.PeekBlock(size), nullptr);
            part.resize(700);
            ASSERT_EQ(ahead.Read(part.data(), part.size()), part.size());
            got.insert(got.end(), part.begin(), part.end());
        }
    }
    // The short last block, then nothing.
    const uint8_t* last = ahead.PeekBlock(size);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(size, 500u);
    got.insert(got.end(), last, last + size);
    ahead.TakeBlock();
    EXPECT_EQ(ahead.PeekBlock(size), nullptr);
    EXPECT_TRUE(got == inner.bytes);
}

// Seeking back stops the reading ahead and starts it again from there; a source destroyed
// mid-run stops its thread.
TEST(ReadAheadSource, SeeksBackAndStopsMidRun) {
    MemorySource inner(Numbered(50000));
    for (int blocks : {2, 3, 8}) {
        ReadAheadSource ahead(inner, 512, 40000, blocks);
        for (int pass = 0; pass < 3; ++pass) {
            ASSERT_EQ(ahead.SeekToBegin(0), 0);
            std::vector<uint8_t> got(3000);
            ASSERT_EQ(ahead.Read(got.data(), got.size()), got.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), inner.bytes.begin()));
        }
        EXPECT_EQ(ahead.SeekToBegin(60000), 22);
    }
}

}  // namespace
