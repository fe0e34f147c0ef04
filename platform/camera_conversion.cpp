// Camera buffer conversion over the FFmpeg module.
#include "platform/camera_conversion.h"

#include "platform/ffmpeg_loader.h"

CameraConverter::~CameraConverter() {
    Close();
}

bool CameraConverter::Open(uint32_t fourcc, int width, int height, uint32_t bytesPerLine,
                           std::string* error) {
    Close();
    std::string why;
    const CorvaneFfmpegApi* module = LoadFfmpegModule(&why);
    if (module == nullptr) {
        if (error != nullptr) *error = why;
        return false;
    }
    char text[256] = {};
    handle = module->cameraOpen(fourcc, width, height, bytesPerLine, text, sizeof text);
    if (handle == nullptr) {
        if (error != nullptr) *error = text;
        return false;
    }
    api = module;
    header = BITMAPINFOHEADER{};
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 24;
    header.biSizeImage = uint32_t(DibRowStride(width, 24) * size_t(height));
    return true;
}

bool CameraConverter::Convert(const uint8_t* data, size_t size, std::vector<uint8_t>& bits,
                              std::string* error) {
    if (handle == nullptr) {
        if (error != nullptr) *error = "the converter is not open";
        return false;
    }
    bits.resize(header.biSizeImage);
    char text[256] = {};
    if (api->cameraConvert(handle, data, size, bits.data(), bits.size(), text, sizeof text) == 0) {
        if (error != nullptr) *error = text;
        return false;
    }
    return true;
}

void CameraConverter::Close() {
    if (handle != nullptr) api->cameraClose(handle);
    handle = nullptr;
    api = nullptr;
}
