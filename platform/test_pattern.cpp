// The test-pattern driver: 30 pictures a second by the clock, in every size and depth the encoder
// converts, so that live capture runs on a machine without a camera.
#include "platform/test_pattern.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct Size {
    int width, height;
};
// The index into this table is both Settings::sizeIndex and the choice number in the Video Format
// dialog. ApplyDialog accepts exactly four sizes and three depths by number, so a new entry here
// or in kDepths must be matched there, and in MakeDialog for the depths.
constexpr Size kSizes[] = {{176, 144}, {320, 240}, {352, 288}, {640, 480}};
constexpr int kDepths[] = {8, 16, 24};
constexpr int kPicturesPerSecond = 30;

// 5 × 7 digits, one row a byte, bit 4 the leftmost column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// The 8-bit table before a palette is built: 3 bits red, 3 green, 2 blue, all 256 entries.
std::vector<RGBQUAD> DefaultColours() {
    std::vector<RGBQUAD> colours(256);
    for (int i = 0; i < 256; ++i) {
        // Integer scaling makes the largest level land exactly on 255. For i = 0x49 the levels are
        // red 2, green 2 and blue 1, giving 72, 72 and 85.
        colours[size_t(i)].rgbRed = uint8_t(((i >> 5) & 7) * 255 / 7);
        colours[size_t(i)].rgbGreen = uint8_t(((i >> 2) & 7) * 255 / 7);
        colours[size_t(i)].rgbBlue = uint8_t((i & 3) * 255 / 3);
    }
    return colours;
}

// A built palette of `count` colours: the largest colour cube that fits, then a grey ramp.
std::vector<RGBQUAD> BuiltColours(int count) {
    // Callers pass at least 8, the smallest cube with two levels a channel. A count of 256 stops
    // at 6 levels, since 6 cubed is 216 and 7 cubed is 343, which leaves 40 entries for greys.
    int levels = 2;
    while ((levels + 1) * (levels + 1) * (levels + 1) <= count) ++levels;
    std::vector<RGBQUAD> colours;
    for (int r = 0; r < levels; ++r) {
        for (int g = 0; g < levels; ++g) {
            for (int b = 0; b < levels; ++b) {
                RGBQUAD q;
                q.rgbRed = uint8_t(r * 255 / (levels - 1));
                q.rgbGreen = uint8_t(g * 255 / (levels - 1));
                q.rgbBlue = uint8_t(b * 255 / (levels - 1));
                colours.push_back(q);
            }
        }
    }
    const int greys = count - int(colours.size());
    // Black and white are already corners of the cube, so the ramp leaves both ends out. With 40
    // greys it runs from 1 * 255 / 41 = 6 to 40 * 255 / 41 = 248.
    for (int i = 1; i <= greys; ++i) {
        RGBQUAD q;
        q.rgbRed = q.rgbGreen = q.rgbBlue = uint8_t(i * 255 / (greys + 1));
        colours.push_back(q);
    }
    return colours;
}

// What the dialogs and BuildPalette change. A stream works on its own copy, so a change shows in
// the pictures only after the next StartStreaming.
struct Settings {
    int sizeIndex = 2;  // 352 × 288
    int bitCount = 24;
    bool moving = true;
    bool counter = true;
    std::vector<RGBQUAD> colours = DefaultColours();
    bool coloursBuilt = false;  // the table has biClrUsed entries rather than all 256
};

// Lays out the header with the colour table straight behind it, which is how TestPatternPainter
// reads it back. At 352 x 288 and 24 bits a row takes 1056 bytes and biSizeImage is 304128.
std::vector<uint8_t> MakeFormat(const Settings& settings) {
    BITMAPINFOHEADER header;
    header.biWidth = kSizes[settings.sizeIndex].width;
    header.biHeight = kSizes[settings.sizeIndex].height;
    header.biBitCount = uint16_t(settings.bitCount);
    header.biCompression = BI_RGB;
    header.biSizeImage =
        uint32_t(DibRowStride(header.biWidth, header.biBitCount) * size_t(header.biHeight));
    std::vector<RGBQUAD> table;
    if (settings.bitCount == 8) {
        table = settings.colours;
        // In a DIB header a biClrUsed of 0 stands for the full table of the depth, 256 entries
        // here. A built palette may be shorter and has to state its length.
        header.biClrUsed = settings.coloursBuilt ? uint32_t(table.size()) : 0;
    }
    std::vector<uint8_t> format(sizeof header + table.size() * sizeof(RGBQUAD));
    std::memcpy(format.data(), &header, sizeof header);
    if (!table.empty()) {
        std::memcpy(format.data() + sizeof header, table.data(), table.size() * sizeof(RGBQUAD));
    }
    return format;
}

class TestPatternDriver : public CaptureDriver {
  public:
    // A std::thread that is still joinable when destroyed ends the program, so the stream must be
    // joined before the members go.
    ~TestPatternDriver() override { StopStreaming(); }

    bool Connect(std::string& error) override {
        (void)error;
        return true;
    }
    void Disconnect() override { StopStreaming(); }

    CAPDRIVERCAPS Caps() const override {
        CAPDRIVERCAPS caps;
        caps.fHasOverlay = 0;  // so that every preview picture is coded
        caps.fHasDlgVideoSource = 1;
        caps.fHasDlgVideoFormat = 1;
        caps.fHasDlgVideoDisplay = 1;
        caps.fCaptureInitialized = 1;
        caps.fDriverSuppliesPalettes = 1;
        return caps;
    }

    // Describes the settings as they are now, which may already differ from what a running stream
    // is painting.
    std::vector<uint8_t> VideoFormat() const override { return MakeFormat(settings); }

    bool StartStreaming(CaptureSink* sink) override {
        // Assigning to a joinable std::thread would end the program. Joining the old stream first
        // also means that no other thread reads stopRequested while it is reset without the lock.
        StopStreaming();
        stopRequested = false;
        // The settings are copied into the thread, so dialogs can change the member without a
        // lock. The sink is only borrowed and must live until StopStreaming returns.
        thread = std::thread([this, sink, s = settings] { Stream(sink, s); });
        return true;
    }

    // Once this returns, the sink gets no more pictures. It joins the stream's thread and so must
    // not be called from that thread, for instance from inside the sink's Picture. A second call
    // finds nothing to join and returns.
    void StopStreaming() override {
        if (!thread.joinable()) return;
        {
            // Setting the flag under the lock keeps it from changing between the stream's check of
            // it and its going to sleep, when the notification would be missed.
            std::lock_guard<std::mutex> hold(lock);
            stopRequested = true;
        }
        wake.notify_all();
        thread.join();
    }

    bool BuildPalette(int frames, int colours) override {
        (void)frames;  // the pattern's colours are known without looking at pictures
        // Eight colours are needed for the two-level cube, and an 8-bit pixel can't index more
        // than 256.
        if (colours < 8 || colours > 256) return false;
        settings.colours = BuiltColours(colours);
        settings.coloursBuilt = true;
        return true;
    }

    // The order of the settings and of their choices is the contract with ApplyDialog, which gets
    // back only positions. Choice 0 is the "on" state for both motion and counter.
    std::optional<CaptureDialog> MakeDialog(CaptureDialogKind kind) const override {
        CaptureDialog dialog;
        dialog.kind = kind;
        if (kind == CaptureDialogKind::kVideoSource) {
            dialog.title = "Video Source";
            dialog.settings.push_back({"Motion", {"Moving", "Still"}, settings.moving ? 0 : 1});
        } else if (kind == CaptureDialogKind::kVideoFormat) {
            dialog.title = "Video Format";
            CaptureDialogSetting size{"Size", {}, settings.sizeIndex};
            for (const Size& s : kSizes) {
                size.choices.push_back(std::to_string(s.width) + " x " + std::to_string(s.height));
            }
            CaptureDialogSetting depth{"Bits per pixel", {"8 (colour table)", "16", "24"}, 0};
            // Turns the bit count back into its place in kDepths, so that 24 preselects choice 2.
            for (int i = 0; i < 3; ++i) {
                if (kDepths[i] == settings.bitCount) depth.chosen = i;
            }
            dialog.settings = {size, depth};
        } else {
            dialog.title = "Video Display";
            dialog.settings.push_back(
                {"Frame counter", {"Shown", "Hidden"}, settings.counter ? 0 : 1});
        }
        return dialog;
    }

    bool ApplyDialog(const CaptureDialog& dialog, std::string& error) override {
        // Gives -1 for a setting that the dialog lacks as well as for a choice out of range, so
        // the callers need a single test.
        auto chosen = [&](size_t i, int count) {
            if (i >= dialog.settings.size()) return -1;
            const int c = dialog.settings[i].chosen;
            return c >= 0 && c < count ? c : -1;
        };
        // The changes go into a copy, so a refused dialog leaves the settings untouched even when
        // one of its two choices was valid.
        Settings next = settings;
        if (dialog.kind == CaptureDialogKind::kVideoSource) {
            const int motion = chosen(0, 2);
            if (motion < 0) return Refuse(error);
            next.moving = motion == 0;
        } else if (dialog.kind == CaptureDialogKind::kVideoFormat) {
            const int size = chosen(0, 4), depth = chosen(1, 3);
            if (size < 0 || depth < 0) return Refuse(error);
            next.sizeIndex = size;
            next.bitCount = kDepths[depth];
        } else {
            const int counter = chosen(0, 2);
            if (counter < 0) return Refuse(error);
            next.counter = counter == 0;
        }
        settings = next;
        return true;
    }

  private:
    static bool Refuse(std::string& error) {
        error = "The test pattern has no such setting.";
        return false;
    }

    // The body of the stream's thread: wait until a picture is due, paint it, hand it over, then
    // choose the next number by the clock. It returns only when a stop is requested.
    void Stream(CaptureSink* sink, const Settings& s) {
        using Clock = std::chrono::steady_clock;
        TestPatternPainter painter(MakeFormat(s));
        const Clock::time_point start = Clock::now();
        uint64_t number = 0;
        while (true) {
            // Each due time is reckoned from the start and not from the picture before, so
            // rounding and delays don't add up. Picture 1 is due at 33333 microseconds and picture
            // 30 at exactly one second.
            const auto due =
                start + std::chrono::microseconds(number * 1000000 / kPicturesPerSecond);
            {
                std::unique_lock<std::mutex> hold(lock);
                // The wait returns the value of the flag: true ends the stream, false means that
                // the picture is due. A due time already past still tests the flag, so a late
                // stream can be stopped too.
                if (wake.wait_until(hold, due, [this] { return stopRequested; })) return;
            }
            // Each picture gets its own buffer, because the sink receives shared ownership and may
            // hold it while the next one is painted.
            auto picture = std::make_shared<CapturedPicture>();
            picture->bits.resize(painter.ImageBytes());
            painter.Draw(uint32_t(number), s.moving, s.counter, picture->bits.data());
            // The time stamp comes from the number rather than from the clock, so it is free of
            // jitter: picture 45 is stamped 1500 ms.
            picture->timeMs = uint32_t(number * 1000 / kPicturesPerSecond);
            // The lock is not held here, so StopStreaming can set its flag while the sink is busy.
            sink->Picture(std::move(picture));
            // By the clock: a picture that is already late is not drawn at all.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const uint64_t current = uint64_t(elapsed.count()) * kPicturesPerSecond / 1000000;
            // If picture 3 is finished 200 ms after the start, current is 6, and 4 and 5 are
            // skipped. Taking at least number + 1 keeps a fast machine from sending the same
            // picture twice.
            number = std::max(number + 1, current);
        }
    }

    Settings settings;
    std::thread thread;
    // Guards stopRequested, which is what the stream's thread waits on; settings is not covered by
    // it.
    std::mutex lock;
    std::condition_variable wake;
    bool stopRequested = false;
};

}  // namespace

// Reads the geometry and, for 8 bits, prepares the colour lookup that Draw uses. The format must
// hold at least a whole header.
TestPatternPainter::TestPatternPainter(const std::vector<uint8_t>& format) {
    BITMAPINFOHEADER header;
    // Copied out because the bytes of a vector need not be aligned for the structure.
    std::memcpy(&header, format.data(), sizeof header);
    width = header.biWidth;
    height = header.biHeight;
    bitCount = header.biBitCount;
    stride = DibRowStride(width, bitCount);
    rgb.resize(size_t(width) * size_t(height) * 3);
    if (bitCount != 8) return;
    // The table is cut to what the bytes really hold, so a header that claims more colours than
    // follow it doesn't cause a read past the end.
    const size_t count = std::min<size_t>(DibColourTableEntries(header),
                                          (format.size() - header.biSize) / sizeof(RGBQUAD));
    std::vector<RGBQUAD> colours(count);
    std::memcpy(colours.data(), format.data() + header.biSize, count * sizeof(RGBQUAD));
    // One entry for each of the 32768 colours of 5 bits a channel. The search through the palette
    // is done once here, and Draw needs a single lookup a pixel.
    nearestIndex.resize(32 * 32 * 32);
    for (int i = 0; i < 32 * 32 * 32; ++i) {
        // Setting bit 2 takes the middle of the eight values that share the same upper five bits:
        // level 0 becomes 4 and level 31 becomes 252.
        const int r = ((i >> 10) << 3) | 4, g = (((i >> 5) & 31) << 3) | 4, b = ((i & 31) << 3) | 4;
        int best = 0, bestDistance = 1 << 30;
        for (size_t c = 0; c < colours.size(); ++c) {
            const int dr = r - colours[c].rgbRed, dg = g - colours[c].rgbGreen,
                      db = b - colours[c].rgbBlue;
            const int distance = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index when colours are equally near or
            // repeated. The starting distance is above the largest possible, 3 * 255 * 255 =
            // 195075.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(c);
            }
        }
        nearestIndex[size_t(i)] = uint8_t(best);
    }
}

// Paints bars, box and counter over each other into rgb, then converts that to the format. Bars
// and ramp cover the whole picture, so nothing remains of the last call. The caller provides
// ImageBytes() bytes, and two threads must not share one painter, since rgb is its scratch space.
void TestPatternPainter::Draw(uint32_t number, bool moving, bool counter, uint8_t* bits) {
    // Colour bars at 75 %, over a grey ramp in the bottom quarter.
    static constexpr uint8_t kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191},
                                            {0, 191, 0},     {191, 0, 191}, {191, 0, 0},
                                            {0, 0, 191},     {0, 0, 0}};
    const int barRows = height * 3 / 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + 3 * x;
            if (y < barRows) {
                // At a width of 352 each bar is 44 pixels wide, and the last column gives 351 * 8
                // / 352 = 7, still inside the table.
                const uint8_t* bar = kBars[x * 8 / width];
                p[0] = bar[0];
                p[1] = bar[1];
                p[2] = bar[2];
            } else {
                p[0] = p[1] = p[2] = uint8_t(x * 255 / (width - 1));
            }
        }
    }
    // A box of one-pixel checks, bouncing across the picture: fine detail in motion.
    const int side = std::min(width, height) / 4;
    const uint32_t step = moving ? number : 0;
    // A triangle wave from 0 up to range and back. The box in a 352 x 288 picture has a side of
    // 72, so x has the range 280: for picture 100, t is 400, the phase is past 280 and x is 560 -
    // 400 = 160.
    auto bounce = [](uint32_t t, int range) {
        // Without room to move the period would be 0, and the remainder below a division by zero.
        if (range <= 0) return 0;
        const uint32_t period = uint32_t(range) * 2;
        const uint32_t phase = t % period;
        return int(phase <= uint32_t(range) ? phase : period - phase);
    };
    const int boxX = bounce(step * 4, width - side), boxY = bounce(step * 3, height - side);
    for (int y = 0; y < side; ++y) {
        uint8_t* row = rgb.data() + (size_t(boxY + y) * size_t(width) + size_t(boxX)) * 3;
        for (int x = 0; x < side; ++x) {
            uint8_t* p = row + 3 * x;
            const bool edge = x < 2 || y < 2 || x >= side - 2 || y >= side - 2;
            if (edge) {
                p[0] = 255;
                p[1] = 32;
                p[2] = 32;
            } else {
                p[0] = p[1] = p[2] = ((x + y) & 1) ? 255 : 16;
            }
        }
    }
    // The picture number, eight digits in the top left corner.
    if (counter) {
        // The digits grow with the picture: scale 1 at 144 rows, 2 at 288 and 3 at 480. Lower
        // pictures still get 1.
        const int scale = std::max(1, height / 144);
        const int cell = 6 * scale;
        uint32_t value = number;
        // Works from the rightmost digit to the left, so short numbers get leading zeros and the
        // digits above the eighth are dropped.
        for (int d = 7; d >= 0; --d) {
            const uint8_t* glyph = kDigits[value % 10];
            value /= 10;
            const int left = 2 * scale + d * cell;
            // Nine rows of cells for a seven-row glyph leave a black line above and below it. The
            // bounds on y and x clip the counter to the picture.
            for (int y = 0; y < 9 * scale && y + scale < height; ++y) {
                for (int x = 0; x < cell && left + x < width; ++x) {
                    const int gy = y / scale - 1, gx = x / scale;
                    // The range tests come first, so the margins never index the glyph. Column 0
                    // is bit 4, and column 5 is the gap between digits.
                    const bool on = gy >= 0 && gy < 7 && gx < 5 && (glyph[gy] >> (4 - gx)) & 1;
                    uint8_t* p =
                        rgb.data() + (size_t(y + scale) * size_t(width) + size_t(left + x)) * 3;
                    p[0] = p[1] = p[2] = on ? 255 : 0;
                }
            }
        }
    }
    // Into the DIB: rows bottom-up, blue first.
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rgb.data() + size_t(y) * size_t(width) * 3;
        uint8_t* out = bits + size_t(height - 1 - y) * stride;
        // Clears the padding at the end of the row as well, so the output depends only on the
        // arguments.
        std::memset(out, 0, stride);
        for (int x = 0; x < width; ++x) {
            const int r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
            if (bitCount == 24) {
                out[3 * x] = uint8_t(b);
                out[3 * x + 1] = uint8_t(g);
                out[3 * x + 2] = uint8_t(r);
            } else if (bitCount == 16) {
                // Five bits a channel with red on top. The yellow bar, 191, 191, 0, becomes 23,
                // 23, 0, which is 0x5EE0 and is stored as E0 5E.
                const int w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                out[2 * x] = uint8_t(w);
                out[2 * x + 1] = uint8_t(w >> 8);
            } else {
                // The index is packed just as the constructor unpacks it; the two must change
                // together.
                out[x] = nearestIndex[size_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))];
            }
        }
    }
}

CaptureDriverEntry TestPatternDriverEntry() {
    return {kTestPatternDescription, kTestPatternVersion, [] { return MakeTestPatternDriver(); }};
}

std::unique_ptr<CaptureDriver> MakeTestPatternDriver() {
    return std::make_unique<TestPatternDriver>();
}
