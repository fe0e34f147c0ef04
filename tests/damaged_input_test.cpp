// Damaged and cut inputs of both tools: every frame a damaged source still holds is coded, and
// what is lost is said, with an exit status that a script can see.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/avi_fixtures.h"
#include "tests/support/decode_run.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t Find(const Bytes& bytes, const char* tag, size_t from = 0) {
    for (size_t i = from; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], tag, 4) == 0) return i;
    }
    ADD_FAILURE() << tag << " not found";
    return 0;
}

uint32_t Get32(const Bytes& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
}

// The frames ffmpeg decodes from a video file.
int FfmpegFrameCount(TempDir& dir, const std::string& path) {
    const std::string out = dir.Path("count.txt");
    if (RunCommand("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames -of csv=p=0 " +
                   Quote(path) + " > " + Quote(out)) != 0) {
        return -1;
    }
    std::ifstream in(out);
    int frames = -1;
    in >> frames;
    return frames;
}

// Three different pictures in turn, so that a lost or repeated frame changes the stream.
std::vector<RgbPicture> TurningPictures() {
    std::vector<RgbPicture> pictures;
    for (int f = 0; f < 3; ++f) {
        RgbPicture p = FlatRgb(176, 144, {40, 90, 160});
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 176; ++x) {
                if ((x + 20 * f) / 16 % 2 == 0 && y / 16 % 2 == 0)
                    p.At(x, y) = {uint8_t(x), uint8_t(y), 230};
            }
        }
        pictures.push_back(p);
    }
    return pictures;
}

struct AviDamage {
    const char* name;
    void (*damage)(Bytes&);
    int status;
    int frames;           // coded
    const char* message;  // on standard error
    bool sameStream;      // the stream of the undamaged file
};

// Chunk sizes and headers that the demuxer walks before it reaches the frames or the index.
const AviDamage kAviDamages[] = {
    {"strf_size",
     [](Bytes& b) { Put32(b, Find(b, "strf") + 4, Get32(b, Find(b, "strf") + 4) + 100); }, 0, 10,
     "encoded 10 frames", true},
    {"junk_size_larger",
     [](Bytes& b) { Put32(b, Find(b, "JUNK") + 4, Get32(b, Find(b, "JUNK") + 4) + 4); }, 0, 10,
     "encoded 10 frames", true},
    {"junk_size_smaller",
     [](Bytes& b) {
         const size_t second = Find(b, "JUNK", Find(b, "JUNK") + 4);
         Put32(b, second + 4, Get32(b, second + 4) - 4);
     },
     0, 10, "encoded 10 frames", true},
    {"three_huge_index_entries",
     [](Bytes& b) {
         for (size_t k = 0; k < 3; ++k) Put32(b, Find(b, "idx1") + 8 + 16 * k + 12, 0x7FFFFF00);
     },
     0, 10, "encoded 10 frames", true},
    // The demuxer skips a chunk whose header it misreads, as ffmpeg does: a frame is lost in an
    // uncut file, which is damage.
    {"list_size_byte", [](Bytes& b) { b[Find(b, "INFO") - 3] ^= 0x10; }, 1, 9,
     "ended after 9 frames: the stream ends before frame 9", false},
    // Cut inside the eighth frame's chunk header: seven are coded, and the run says where it
    // ended and that the file is cut.
    {"cut",
     [](Bytes& b) {
         size_t at = Find(b, "movi") + 4;
         for (int frame = 0; frame < 7; ++frame) at += 8 + (Get32(b, at + 4) + 1) / 2 * 2;
         b.resize(at + 4);
     },
     0, 7, "ended after 7 frames: the stream ends before frame 7", false},
};

class DamagedAvi : public testing::TestWithParam<AviDamage> {};

TEST_P(DamagedAvi, EveryFrameFfmpegDecodesIsCodedOrTheLossIsSaid) {
    const AviDamage& c = GetParam();
    TempDir dir;
    for (const char* codec : {"-c:v rawvideo -pix_fmt bgr24", "-c:v mjpeg -q:v 2"}) {
        SCOPED_TRACE(codec);
        const std::string good = dir.Path("good.avi"), bad = dir.Path("bad.avi");
        ASSERT_TRUE(WriteAvi(good, TurningPictures(), 10, codec));
        Bytes bytes = ReadWholeFile(good);
        c.damage(bytes);
        WriteWholeFile(bad, bytes);
        const ToolResult reference =
            RunTool("corvane-enc", Quote(good) + " -o " + Quote(dir.Path("good.261")));
        ASSERT_EQ(reference.status, 0) << reference.standardError;
        const ToolResult r =
            RunTool("corvane-enc", Quote(bad) + " -o " + Quote(dir.Path("bad.261")));
        EXPECT_EQ(r.status, c.status) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, c.message)) << r.standardError;
        EXPECT_EQ(EncodedFrames(r.standardError), c.frames) << r.standardError;
        const bool cut = std::string(c.name) == "cut";
        EXPECT_EQ(Contains(r.standardError, "; the input was cut short\n"), cut) << r.standardError;
        const int theirs = FfmpegFrameCount(dir, bad);
        if (!Contains(r.standardError, "ended after")) {
            EXPECT_EQ(c.frames, theirs);
        }
        EXPECT_LE(c.frames, theirs);
        if (c.sameStream) {
            EXPECT_TRUE(ReadWholeFile(dir.Path("bad.261")) == ReadWholeFile(dir.Path("good.261")));
        }
        const FfmpegDecodeResult decoded = DecodeWithFfmpeg(dir.Path("bad.261"));
        EXPECT_EQ(decoded.unexpectedStderr, "");
        EXPECT_EQ(decoded.frameCount(), c.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedAvi, testing::ValuesIn(kAviDamages),
                         [](const testing::TestParamInfo<AviDamage>& p) {
                             return std::string(p.param.name);
                         });

TEST(DamagedAvi, ARefusedSizeIsGivenInTheHeadersOwnNumbers) {
    TempDir dir;
    ASSERT_TRUE(
        WriteAvi(dir.Path("good.avi"), TurningPictures(), 2, "-c:v rawvideo -pix_fmt bgr24"));
    const Bytes good = ReadWholeFile(dir.Path("good.avi"));
    const struct {
        int32_t width, height;
        const char* message;
    } cases[] = {
        {1000000, 1000000, "its pictures of 1000000 x 1000000 pixels are not supported"},
        {-176, 144, "its pictures of -176 x 144 pixels are not supported"},
        {176, 0, "its pictures of 176 x 0 pixels are not supported"},
    };
    for (const auto& c : cases) {
        Bytes bytes = good;
        const size_t strf = Find(bytes, "strf");
        Put32(bytes, strf + 12, uint32_t(c.width));
        Put32(bytes, strf + 16, uint32_t(c.height));
        WriteWholeFile(dir.Path("bad.avi"), bytes);
        const ToolResult r = RunTool(
            "corvane-enc", Quote(dir.Path("bad.avi")) + " -o " + Quote(dir.Path("bad.261")));
        EXPECT_EQ(r.status, 1) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, c.message)) << r.standardError;
    }
}

constexpr size_t kQcifFrame = 176 * 144 * 3 / 2;

Bytes Frame(const Bytes& pictures, int index) {
    const std::string tag = "FRAME\n";
    Bytes out(tag.begin(), tag.end());
    out.insert(out.end(), pictures.begin() + long(size_t(index) * kQcifFrame),
               pictures.begin() + long(size_t(index + 1) * kQcifFrame));
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct Y4mDamage {
    const char* name;
    Bytes (*make)(const Bytes& header, const Bytes& pictures);
    int status;
    int frames;  // coded: the first ones, whole
    const char* message;
    bool cut;  // the summary says the input was cut short
};

const Y4mDamage kY4mDamages[] = {
    {"two_streams_joined",
     [](const Bytes& h, const Bytes& p) {
         return Join({h, Frame(p, 0), Frame(p, 1), h, Frame(p, 2), Frame(p, 3)});
     },
     1, 2, "frame 3 does not begin with FRAME", false},
    {"garbage_between_frames",
     [](const Bytes& h, const Bytes& p) {
         return Join({h, Frame(p, 0), Frame(p, 1), Bytes(500, 'x'), Frame(p, 2), Frame(p, 3)});
     },
     1, 2, "frame 3 does not begin with FRAME", false},
    // Frame 2 lacks its last 1000 bytes and takes in the next header: it is not coded.
    {"short_frame_in_the_middle",
     [](const Bytes& h, const Bytes& p) {
         Bytes second = Frame(p, 1);
         second.resize(second.size() - 1000);
         return Join({h, Frame(p, 0), second, Frame(p, 2), Frame(p, 3)});
     },
     1, 1, "frame 2 is short: frame 3 begins inside it", false},
    {"no_frame_marker",
     [](const Bytes& h, const Bytes& p) {
         return Join({h, p});
     },
     1, 0, "frame 1 does not begin with FRAME", false},
    {"frame_header_over_the_limit",
     [](const Bytes& h, const Bytes& p) {
         return Join({h, Text("FRAME X" + std::string(5000, 'y') + "\n"), p});
     },
     1, 0, "frame 1 has a header longer than 4096 bytes", false},
    // A header that claims CIF over QCIF frames: the first "frame" holds the next headers.
    {"header_that_lies",
     [](const Bytes&, const Bytes& p) {
         return Join({Text("YUV4MPEG2 W352 H288\n"), Frame(p, 0), Frame(p, 1), Frame(p, 2),
                      Frame(p, 3), Frame(p, 0)});
     },
     1, 0, "frame 1 is short: frame 2 begins inside it", false},
    {"cut_inside_a_frame",
     [](const Bytes& h, const Bytes& p) {
         Bytes third = Frame(p, 2);
         third.resize(20000);
         return Join({h, Frame(p, 0), Frame(p, 1), third});
     },
     0, 2, "the stream ends in the middle of frame 3", true},
    {"cut_inside_a_frame_header",
     [](const Bytes& h, const Bytes& p) {
         return Join({h, Frame(p, 0), Frame(p, 1), Text("FRA")});
     },
     0, 2, "the stream ends in the header of frame 3", true},
};

class DamagedY4m : public testing::TestWithParam<Y4mDamage> {};

TEST_P(DamagedY4m, FileAndPipeKeepTheWholeFramesAndSayWhatIsWrong) {
    const Y4mDamage& c = GetParam();
    TempDir dir;
    Bytes pictures;
    for (int i = 0; i < 4; ++i) {
        const Bytes p = MakePicture(Content::kMovingSquare, 176, 144, i);
        pictures.insert(pictures.end(), p.begin(), p.end());
    }
    const std::string input = dir.Path("in.y4m");
    WriteWholeFile(input, c.make(Text("YUV4MPEG2 W176 H144 F30:1\n"), pictures));
    // The frames kept are coded as a raw file of them is.
    const std::string kept = dir.Path("kept.qcif");
    WriteWholeFile(kept, Bytes(pictures.begin(), pictures.begin() + long(c.frames * kQcifFrame)));
    if (c.frames > 0) {
        ASSERT_EQ(RunTool("corvane-enc", Quote(kept) + " -o " + Quote(dir.Path("kept.261"))).status,
                  0);
    }
    const std::string tool = Quote(std::string(CORVANE_BIN_DIR) + "/corvane-enc");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string output = dir.Path(pipe ? "pipe.261" : "file.261");
        std::string errors;
        const int status = RunCommand(
            pipe ? "cat " + Quote(input) + " | timeout 60 " + tool + " -o " + Quote(output) + " -"
                 : "timeout 60 " + tool + " -o " + Quote(output) + " " + Quote(input),
            &errors);
        EXPECT_EQ(status, c.status) << errors;
        EXPECT_TRUE(Contains(errors, c.message)) << errors;
        EXPECT_EQ(Contains(errors, "; the input was cut short\n"), c.cut) << errors;
        // A file whose first frame is damaged is refused before a run; a pipe runs to it.
        if (pipe || c.frames > 0) {
            EXPECT_EQ(EncodedFrames(errors), c.frames) << errors;
        }
        if (c.frames > 0) {
            EXPECT_TRUE(ReadWholeFile(output) == ReadWholeFile(dir.Path("kept.261")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedY4m, testing::ValuesIn(kY4mDamages),
                         [](const testing::TestParamInfo<Y4mDamage>& p) {
                             return std::string(p.param.name);
                         });

TEST(DamagedSources, MessagesNameTheFault) {
    TempDir dir;
    const std::string tool = Quote(std::string(CORVANE_BIN_DIR) + "/corvane-enc");
    WriteWholeFile(dir.Path("empty.y4m"), {});
    WriteWholeFile(dir.Path("long.y4m"),
                   Text("YUV4MPEG2 W176 H144 X" + std::string(5000, 'y') + "\nFRAME\n"));
    WriteWholeFile(dir.Path("narrow.y4m"),
                   Join({Text("YUV4MPEG2 W175 H144\nFRAME\n"), Bytes(175 * 144 + 2 * 88 * 72)}));
    ASSERT_EQ(::symlink("/dev/zero", dir.Path("zero.cif").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.Path("fifo.qcif").c_str(), 0600), 0);
    const struct {
        std::string arguments, message;
    } cases[] = {
        {Quote(dir.Path("empty.y4m")), "is not a YUV4MPEG2 stream: it is empty"},
        {"- < /dev/null", "standard input is not a YUV4MPEG2 stream: it is empty"},
        {Quote(dir.Path("long.y4m")), "its YUV4MPEG2 header is longer than 4096 bytes"},
        {Quote(dir.Path("narrow.y4m")),
         "pictures of 175 x 144 pixels are smaller than QCIF (176 x 144)"},
        {Quote(dir.Path("zero.cif")), "zero.cif is not a regular file: a raw CIF file's length"},
        {Quote(dir.Path("fifo.qcif")), "fifo.qcif is not a regular file: a raw QCIF file's length"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(
            RunCommand("timeout 60 " + tool + " -o " + Quote(dir.Path("o.261")) + " " + c.arguments,
                       &errors),
            1)
            << c.arguments << ": " << errors;
        EXPECT_TRUE(Contains(errors, c.message)) << c.arguments << ": " << errors;
        EXPECT_FALSE(Contains(errors, "0 Frame")) << errors;
        EXPECT_FALSE(Contains(errors, "bit(s)/pixel")) << errors;
    }
}

// Streams whose every cut point is tried: ours and ffmpeg's, a single intra picture and several.
struct CutStream {
    const char* name;
    bool ffmpeg;
    bool cif;
    int quantizer;
    int pictures;
};

Bytes MakeStream(TempDir& dir, const CutStream& c) {
    const int width = c.cif ? 352 : 176, height = c.cif ? 288 : 144;
    const std::string raw = dir.Path(c.cif ? "clip.cif" : "clip.qcif");
    WriteRawFile(raw, Content::kMovingSquare, width, height, c.pictures, 4);
    const std::string stream = dir.Path("clip.261");
    const std::string q = std::to_string(c.quantizer);
    if (c.ffmpeg) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_EQ(RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i " +
                             Quote(raw) + " -c:v h261 -q:v " + q + " -f h261 " + Quote(stream) +
                             " </dev/null"),
                  0);
    } else {
        EXPECT_EQ(RunTool("corvane-enc", "-q " + q + " " + Quote(raw)).status, 0);
    }
    return ReadWholeFile(stream);
}

class EveryCut : public testing::TestWithParam<CutStream> {};

// Each cut fails with a message of the stream's end, or decodes to the full stream's first
// pictures. A picture may stand only where the cut cannot be told from a GOB that ends early: after
// a whole macroblock, with a reference for what is not sent.
TEST_P(EveryCut, FailsOrKeepsExactlyThePicturesBeforeIt) {
    TempDir dir;
    const Bytes bytes = MakeStream(dir, GetParam());
    const DecodeRun full = DecodeStream(bytes.data(), uint64_t(bytes.size()) * 8);
    ASSERT_FALSE(full.faulted) << full.fault.reason;
    ASSERT_EQ(int(full.pictures.size()), GetParam().pictures);
    int toldCut = 0, standing = 0;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const DecodeRun run = DecodeStream(bytes.data(), uint64_t(cut) * 8);
        size_t whole = 0;
        while (whole < full.ends.size() && full.ends[whole] <= cut * 8) ++whole;
        ASSERT_GE(run.pictures.size(), whole) << "cut at byte " << cut;
        for (size_t i = 0; i < whole; ++i) ASSERT_TRUE(run.pictures[i] == full.pictures[i]) << cut;
        if (run.faulted) {
            ASSERT_EQ(run.pictures.size(), whole) << cut;
            ASSERT_TRUE(run.fault.reason == "stream ends inside a code" ||
                        run.fault.reason == "stream ends before the picture's last GOB" ||
                        run.fault.reason == "stream ends inside a GOB")
                << "cut at byte " << cut << ": " << run.fault.reason;
            ASSERT_LE(run.fault.bit, cut * 8);
            toldCut += run.fault.endsInsideGob ? 1 : 0;
        } else if (run.pictures.size() > whole) {
            ASSERT_EQ(run.pictures.size(), whole + 1) << cut;
            ASSERT_GT(whole, 0u) << "a first picture stood at cut " << cut;
            ASSERT_GT(run.ends.back() + 16, cut * 8) << cut;
            ++standing;
        }
    }
    std::printf("%s: %zu cuts, %d told as cut inside a GOB, %d standing as an early end\n",
                GetParam().name, bytes.size(), toldCut, standing);
    if (GetParam().pictures == 1) {
        EXPECT_GT(toldCut, 0);
    }
}

const CutStream kCutStreams[] = {
    {"ours_qcif_one_picture", false, false, 8, 1},
    {"ours_qcif_three_pictures", false, false, 12, 3},
    {"ffmpeg_qcif_one_picture", true, false, 8, 1},
    {"ffmpeg_qcif_three_pictures", true, false, 12, 3},
    {"ffmpeg_cif_one_picture", true, true, 31, 1},
};

INSTANTIATE_TEST_SUITE_P(Streams, EveryCut, testing::ValuesIn(kCutStreams),
                         [](const testing::TestParamInfo<CutStream>& p) {
                             return std::string(p.param.name);
                         });

// corvane-dec on a QCIF stream followed by a CIF one cut inside its first picture's last GOB: the
// QCIF pictures are written, the cut picture is not, and the run fails with the bit.
TEST(CorvaneDecCut, SaysWhereTheGobEndsAndKeepsThePicturesBefore) {
    TempDir dir;
    const Bytes first = MakeStream(dir, {"", false, false, 8, 2});
    const Bytes second = MakeStream(dir, {"", false, true, 8, 1});
    // A cut that the decoder tells, found from the end of the CIF picture backwards.
    size_t cut = second.size();
    DecodeRun run;
    while (--cut > 0) {
        run = DecodeStream(second.data(), uint64_t(cut) * 8);
        if (run.faulted && run.fault.endsInsideGob) break;
    }
    ASSERT_GT(cut, 0u);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.begin() + long(cut));
    WriteWholeFile(dir.Path("both.261"), both);
    const std::string bit = std::to_string(first.size() * 8 + run.fault.bit);
    for (const char* output : {"out.yuv", "OUT.Y4M"}) {
        const ToolResult r = RunTool(
            "corvane-dec", "-o " + Quote(dir.Path(output)) + " " + Quote(dir.Path("both.261")));
        EXPECT_EQ(r.status, 1) << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, "stream ends inside a GOB at bit " + bit + "\n"))
            << r.standardError;
        EXPECT_TRUE(Contains(r.standardError, "decoded 2 pictures, QCIF")) << r.standardError;
        const Bytes written = ReadWholeFile(dir.Path(output));
        const DecodeRun qcif = DecodeStream(first.data(), uint64_t(first.size()) * 8);
        Bytes expected;
        const bool y4m = output[4] == 'Y';
        const std::string header = "YUV4MPEG2 W176 H144 F30000:1001 Ip A12:11 C420jpeg\n";
        if (y4m) expected = Text(header);
        for (const Bytes& p : qcif.pictures) {
            if (y4m) expected = Join({expected, Text("FRAME\n")});
            expected = Join({expected, p});
        }
        EXPECT_TRUE(written == expected) << output;
    }
}

}  // namespace
