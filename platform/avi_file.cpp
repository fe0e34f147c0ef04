// AVI file services over the FFmpeg module.
#include "platform/avi_file.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ffmpeg_loader.h"

namespace {

std::mutex lastErrorLock;
std::string lastErrorText;
bool lastErrorCut = false;

void SetLastError(std::string text, bool cut = false) {
    std::lock_guard<std::mutex> hold(lastErrorLock);
    lastErrorText = std::move(text);
    lastErrorCut = cut;
}

// The module's open file, shared by the file, its stream and the decompressor.
struct ModuleFile {
    const CorvaneFfmpegApi* api = nullptr;
    void* handle = nullptr;
    CorvaneAviInfo info{};
    ~ModuleFile() {
        if (handle != nullptr) api->aviClose(handle);
    }
};

uint32_t ClampLength(int64_t frames) {
    if (frames < 0) return 0;
    return frames > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(frames);
}

}  // namespace

struct AviFileObject {
    std::shared_ptr<ModuleFile> file;
};
struct AviStreamObject {
    std::shared_ptr<ModuleFile> file;
};
struct AviGetFrameObject {
    std::shared_ptr<ModuleFile> file;
};

void AVIFileInit() {}
void AVIFileExit() {}

std::string AviLastError() {
    std::lock_guard<std::mutex> hold(lastErrorLock);
    return lastErrorText;
}

bool AviLastErrorIsCut() {
    std::lock_guard<std::mutex> hold(lastErrorLock);
    return lastErrorCut;
}

int AVIFileOpenA(PAVIFILE* file, const char* path, unsigned /*mode*/) {
    *file = nullptr;
    std::string why;
    const CorvaneFfmpegApi* api = LoadFfmpegModule(&why);
    if (api == nullptr) {
        SetLastError(why);
        return AVIERR_UNSUPPORTED;
    }
    auto opened = std::make_shared<ModuleFile>();
    opened->api = api;
    char error[256] = {};
    opened->handle = api->aviOpen(path, error, sizeof error);
    if (opened->handle == nullptr) {
        SetLastError(error[0] != 0 ? error : "it cannot be opened");
        return AVIERR_FILEOPEN;
    }
    api->aviInfo(opened->handle, &opened->info);
    *file = new AviFileObject{std::move(opened)};
    return AVIERR_OK;
}

int AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, uint32_t fccType, int32_t lParam) {
    *stream = nullptr;
    if (file == nullptr || fccType != streamtypeVIDEO || lParam != 0) {
        SetLastError("there is no such stream");
        return AVIERR_NODATA;
    }
    *stream = new AviStreamObject{file->file};
    return AVIERR_OK;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    if (stream == nullptr || wanted != nullptr) {
        SetLastError("only the default format can be delivered");
        return nullptr;
    }
    return new AviGetFrameObject{stream->file};
}

int AVIFileInfoA(PAVIFILE file, AVIFILEINFO* info, int32_t size) {
    if (file == nullptr || size < int32_t(sizeof(AVIFILEINFO))) return AVIERR_BADPARAM;
    const CorvaneAviInfo& i = file->file->info;
    *info = AVIFILEINFO{};
    info->dwMaxBytesPerSec = i.maxBytesPerSec;
    info->dwStreams = i.streams;
    info->dwSuggestedBufferSize = i.suggestedBufferSize;
    info->dwWidth = uint32_t(i.width);
    info->dwHeight = uint32_t(i.height);
    info->dwScale = i.scale;
    info->dwRate = i.rate;
    info->dwLength = ClampLength(i.length);
    std::strncpy(info->szFileType, "AVI", sizeof info->szFileType - 1);
    return AVIERR_OK;
}

int AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFO* info, int32_t size) {
    if (stream == nullptr || size < int32_t(sizeof(AVISTREAMINFO))) return AVIERR_BADPARAM;
    const CorvaneAviInfo& i = stream->file->info;
    *info = AVISTREAMINFO{};
    info->fccType = streamtypeVIDEO;
    info->fccHandler = i.fccHandler;
    info->dwScale = i.scale;
    info->dwRate = i.rate;
    info->dwLength = ClampLength(i.length);
    info->rcFrame = RECT{0, 0, i.width, i.height};
    std::strncpy(info->szName, i.codecName, sizeof info->szName - 1);
    return AVIERR_OK;
}

const uint8_t* AVIStreamGetFrame(PGETFRAME frames, int32_t position) {
    if (frames == nullptr) return nullptr;
    ModuleFile& file = *frames->file;
    size_t size = 0;
    char error[256] = {};
    int32_t cut = 0;
    const uint8_t* dib =
        file.api->aviGetFrame(file.handle, position, &size, &cut, error, sizeof error);
    if (dib == nullptr) SetLastError(error, cut != 0);
    return dib;
}

PGETFRAME AviGetFrameShare(PGETFRAME frames) {
    return frames == nullptr ? nullptr : new AviGetFrameObject{frames->file};
}

bool AviStreamIsCompressed(PGETFRAME frames) {
    return frames != nullptr && frames->file->info.compressed != 0;
}

bool AviStreamGetPlanes(PGETFRAME frames, int32_t position, AviPlanes* planes) {
    if (frames == nullptr) return false;
    ModuleFile& file = *frames->file;
    CorvaneAviPlanes p{};
    char error[256] = {};
    int32_t cut = 0;
    if (file.api->aviGetPlanes(file.handle, position, &p, &cut, error, sizeof error) == 0) {
        SetLastError(error, cut != 0);
        return false;
    }
    *planes = AviPlanes{p.y, p.cb, p.cr, p.yStride, p.cStride};
    return true;
}

bool AviPlanesToDib(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, int height,
                    std::vector<uint8_t>& dib) {
    std::string why;
    const CorvaneFfmpegApi* api = LoadFfmpegModule(&why);
    if (api == nullptr || width <= 0 || height <= 0) return false;
    dib.resize(sizeof(BITMAPINFOHEADER) + DibRowStride(width, 24) * size_t(height));
    return api->planesToDib(y, cb, cr, width, height, dib.data(), dib.size()) != 0;
}

int AVIStreamGetFrameClose(PGETFRAME frames) {
    delete frames;
    return AVIERR_OK;
}

int AVIStreamRelease(PAVISTREAM stream) {
    delete stream;
    return AVIERR_OK;
}

int AVIFileRelease(PAVIFILE file) {
    delete file;
    return AVIERR_OK;
}
