// Raw QCIF and CIF files.
#include "sources/raw_source.h"

#include <cctype>

#include "encoder/h261_encoder.h"

BITMAPINFOHEADER rawFrameHeader{};

uint32_t RawFrameBytes(int rawFormat) {
    return rawFormat == kFormatQcif ? kQcifFrameBytes : kCifFrameBytes;
}

uint64_t RawFrameCount(uint64_t length, int rawFormat) {
    return length / RawFrameBytes(rawFormat);
}

BITMAPINFOHEADER MakeRawFrameHeader(int rawFormat) {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = rawFormat == kFormatQcif ? 176 : 352;
    header.biHeight = rawFormat == kFormatQcif ? 144 : 288;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    return header;
}

SourceFileName ClassifySourceFile(const std::string& path) {
    SourceFileName result;
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return result;
    for (size_t i = dot; i < path.size(); ++i) {
        result.upperExtension += char(std::toupper(static_cast<unsigned char>(path[i])));
    }
    if (result.upperExtension == ".AVI") {
        result.kind = SourceFileKind::kAvi;
    } else if (result.upperExtension == ".QCIF") {
        result.kind = SourceFileKind::kQcif;
    } else if (result.upperExtension == ".CIF") {
        result.kind = SourceFileKind::kCif;
    }
    return result;
}
