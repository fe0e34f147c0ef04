// The check of corvane-enc --verify on its own thread: pictures checked behind the coding, from
// the file the encoder writes, the first difference named as it was coded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encoder/h261_encoder.h"
#include "platform/event.h"
#include "platform/file.h"
#include "sources/raw_source.h"
#include "sources/worker_thread.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tools/verify_observer.h"

namespace {

// A run's worker, only for the stop that the check asks of it.
class IdleWorker : public WorkerThread {
  public:
    IdleWorker() : WorkerThread(RunKind::kRaw) {}

  protected:
    int Run() override { return 0; }
};

// The output file, each write slow (so that a flush's write is still going on when its picture
// is handed over), or failing from a given write on as a full disk does.
class OutputFile : public ByteSink {
  public:
    OutputFile(const std::string& path, int slowMs, int failFrom)
        : slowMilliseconds(slowMs), failingWrite(failFrom) {
        EXPECT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    }
    int Write(const void* data, size_t count) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMilliseconds));
        if (++writes >= failingWrite) return 28;
        return file.Write(data, count);
    }
    CFile file;

  private:
    int slowMilliseconds;
    int failingWrite;
    int writes = 0;
};

struct BehindCase {
    const char* name;
    bool cif;
    Content content;
    int quantizer, threads, pictures;
    int damaged;   // the picture whose reconstruction is changed after coding, or 0
    int held;      // the picture whose check waits until two more have been coded
    int slowMs;    // each write to the file
    int failFrom;  // the first write that fails (0: none)
    // On the coding threads nothing can be held back, and the run stops at the damaged picture.
    VerifyObserver::Where where;
};

class CheckBehind : public testing::TestWithParam<BehindCase> {};

// The check of picture `held` is held back while the encoder codes the next two (their planes
// and bits overwrite those of the pictures handed over); it still names the damaged picture and
// its first differing sample, asks the run to stop, and the run codes at most two pictures more.
// Checked on the coding threads, it stops at the damaged picture.
TEST_P(CheckBehind, NamesTheDamagedPictureAsCoded) {
    const BehindCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Path("out.261");
    const int format = c.cif ? kFormatCif : kFormatQcif;
    const int width = c.cif ? 352 : 176, height = c.cif ? 288 : 144;
    H261Encoder encoder;
    encoder.quantizer = c.quantizer;
    encoder.Reset();
    encoder.SetTemporalReferenceMode(0, 1);
    const BITMAPINFOHEADER header = MakeRawFrameHeader(format);
    ASSERT_EQ(encoder.SetupFormat(&header, format, 0), 1);
    ASSERT_EQ(encoder.SetThreadCount(c.threads), c.threads);
    OutputFile file(path, c.slowMs, c.failFrom > 0 ? c.failFrom : 1 << 30);
    encoder.SetOutputFile(&file);

    IdleWorker worker;
    ManualResetEvent release;
    std::string expected;
    int coded = 0;
    {
        VerifyObserver verify(path, &worker);
        verify.where = c.where;
        verify.beforeCheck = [&](int64_t picture) {
            if (picture == c.held) release.Wait();
        };
        const size_t luma = size_t(width) * size_t(height);
        while (coded < c.pictures && !worker.stopEvent.IsSet()) {
            const std::vector<uint8_t> source = MakePicture(c.content, width, height, coded);
            std::memcpy(encoder.curY.get(), source.data(), luma);
            std::memcpy(encoder.curCb.get(), source.data() + luma, luma / 4);
            std::memcpy(encoder.curCr.get(), source.data() + luma * 5 / 4, luma / 4);
            encoder.EncodeFrame(nullptr, 0);
            ++coded;
            if (coded == c.damaged) {
                // A reconstruction that no decoder can match.
                uint8_t& sample = encoder.curCb[size_t(width / 2) * 5 + 7];
                expected = "picture " + std::to_string(coded) +
                           " differs from the reconstruction: Cb sample (7, 5) is " +
                           std::to_string(sample) + " decoded, " + std::to_string(sample ^ 1) +
                           " in the encoder";
                sample ^= 1;
            }
            if (coded == c.held + 2) release.Set();
            verify.AfterCoding(coded, encoder);
        }
        release.Set();
        encoder.EndStream();
        verify.Finish();
        EXPECT_EQ(verify.error, expected);
    }
    EXPECT_EQ(worker.stopEvent.IsSet(), !expected.empty());
    if (c.damaged > 0) {
        EXPECT_GE(coded, c.damaged);
        EXPECT_LE(coded, c.damaged + (c.where == VerifyObserver::Where::kOwnThread ? 2 : 0));
    } else {
        EXPECT_EQ(coded, c.pictures);
    }
    EXPECT_EQ(encoder.OutputError() != 0, c.failFrom > 0);
}

constexpr VerifyObserver::Where kOwn = VerifyObserver::Where::kOwnThread;
constexpr VerifyObserver::Where kHere = VerifyObserver::Where::kCodingThreads;

const BehindCase kBehindCases[] = {
    {"qcif_one_thread", false, Content::kMovingSquare, 8, 1, 8, 3, 3, 0, 0, kOwn},
    // Noise at quantizer 1 fills the writer's buffer of 512,000 bytes every two pictures or so:
    // flushes inside pictures, their writes still going on as the pictures are handed over.
    {"cif_flushes_identical", true, Content::kNoise, 1, 2, 6, 0, 1, 30, 0, kOwn},
    {"cif_flushes_damaged", true, Content::kNoise, 1, 2, 8, 5, 4, 30, 0, kOwn},
    // The output fails at its second flush: the run ends with the write's error, not the check's,
    // and nothing waits for bytes that never reach the file.
    {"write_fails", true, Content::kNoise, 1, 2, 6, 0, 1, 0, 2, kOwn},
    // On the coding threads, with their helpers or alone.
    {"here_cif_damaged", true, Content::kMovingSquare, 8, 3, 8, 4, 0, 0, 0, kHere},
    {"here_qcif_one_thread", false, Content::kMovingSquare, 8, 1, 8, 3, 0, 0, 0, kHere},
    {"here_flushes_damaged", true, Content::kNoise, 1, 2, 8, 5, 0, 30, 0, kHere},
    {"here_write_fails", true, Content::kNoise, 1, 2, 6, 0, 0, 0, 2, kHere},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckBehind, testing::ValuesIn(kBehindCases),
                         [](const testing::TestParamInfo<BehindCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
