#include "image_decoder.h"

#include <cstring>

#include "decoders/decoders.h"

namespace {

struct Signature {
    const char* bytes;
    std::size_t length;
    std::size_t offset;
    ImageFormat format;
};

// What each format's files begin with. A WebP file is a RIFF file whose
// form type, at offset 8, is WEBP.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, 0, {openPngDecoder, false}},
    {"\xff\xd8\xff", 3, 0, {openJpegDecoder, false}},
    {"II*\0", 4, 0, {openTiffDecoder, true}},
    {"MM\0*", 4, 0, {openTiffDecoder, true}},
    {"II+\0", 4, 0, {openTiffDecoder, true}},  // BigTIFF
    {"MM\0+", 4, 0, {openTiffDecoder, true}},
    {"WEBP", 4, 8, {openWebpDecoder, false}},
    {"GIF87a", 6, 0, {openGifDecoder, false}},
    {"GIF89a", 6, 0, {openGifDecoder, false}},
    {"BM", 2, 0, {openBmpDecoder, false}},
};
const ImageFormat kPnm = {openPnmDecoder, false};

}  // namespace

const ImageFormat* imageFormatOf(const std::uint8_t* head, std::size_t size, std::string& error) {
    for (const Signature& signature : kSignatures) {
        if (size >= signature.offset + signature.length &&
            std::memcmp(head + signature.offset, signature.bytes, signature.length) == 0) {
            return &signature.format;
        }
    }
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return &kPnm;
    error = size == 0 ? "the file is empty" : "not an image this program reads (PNG, JPEG, TIFF, WebP, GIF, PNM, PAM or BMP)";
    return nullptr;
}

std::unique_ptr<ImageDecoder> openImageDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::uint8_t head[kFormatSignatureBytes] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) {
        error = "cannot read the file";
        return nullptr;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        error = "cannot read the file from its start";
        return nullptr;
    }
    const ImageFormat* format = imageFormatOf(head, got, error);
    return format != nullptr ? format->open(file, limits, error) : nullptr;
}
