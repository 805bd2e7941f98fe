#include "image_decoder.h"

#include <cstring>

#include "decoders/decoders.h"

namespace {

using Opener = std::unique_ptr<ImageDecoder> (*)(std::FILE*, const DecodeLimits&, std::string&);

struct Signature {
    const char* bytes;
    std::size_t length;
    std::size_t offset;
    Opener open;
};

// What each format's files begin with. A WebP file is a RIFF file whose
// form type, at offset 8, is WEBP.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, 0, openPngDecoder},
    {"\xff\xd8\xff", 3, 0, openJpegDecoder},
    {"II*\0", 4, 0, openTiffDecoder},
    {"MM\0*", 4, 0, openTiffDecoder},
    {"WEBP", 4, 8, openWebpDecoder},
    {"GIF87a", 6, 0, openGifDecoder},
    {"GIF89a", 6, 0, openGifDecoder},
    {"BM", 2, 0, openBmpDecoder},
};

bool isPnm(const std::uint8_t* head, std::size_t size) {
    return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7';
}

}  // namespace

std::unique_ptr<ImageDecoder> openImageDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::uint8_t head[16] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) {
        error = "cannot read the file";
        return nullptr;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        error = "cannot read the file from its start";
        return nullptr;
    }
    for (const Signature& signature : kSignatures) {
        if (got >= signature.offset + signature.length &&
            std::memcmp(head + signature.offset, signature.bytes, signature.length) == 0) {
            return signature.open(file, limits, error);
        }
    }
    if (isPnm(head, got)) return openPnmDecoder(file, limits, error);
    error = got == 0 ? "the file is empty" : "not an image this program reads (PNG, JPEG, TIFF, WebP, GIF, PNM, PAM or BMP)";
    return nullptr;
}
