// AVI fixtures of the tests.
#include "tests/support/avi_fixtures.h"

#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

RgbPicture FlatRgb(int width, int height, Bgr colour) {
    RgbPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(size_t(width) * size_t(height), colour);
    return picture;
}

bool WriteAvi(const std::string& path, const std::vector<RgbPicture>& pictures, int frames,
              const std::string& codecOptions) {
    TempDir dir;
    const std::string raw = dir.Path("frames.bgr");
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) {
        const RgbPicture& p = pictures[size_t(i) % pictures.size()];
        for (const Bgr& px : p.pixels) bytes.insert(bytes.end(), {px.b, px.g, px.r});
    }
    WriteWholeFile(raw, bytes);
    const std::string size =
        std::to_string(pictures[0].width) + "x" + std::to_string(pictures[0].height);
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " +
                                size + " -r 25 -i '" + raw + "' " + codecOptions + " '" + path +
                                "'";
    return RunCommand(command) == 0;
}
