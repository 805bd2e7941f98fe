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

// TIFF: the widest colour pixel the decoder reads, four 64-bit samples; and
// room for its directories and their strip or tile tables.
constexpr ImageFormat kTiff = {openTiffDecoder, true, "TIFF", 32, 16 << 20};
// BMP's decoder seeks to learn the file's size. A BMP spends 32 bits a pixel
// at most, uncompressed; RLE, rows padded to 32 bits and the smaller depths
// spend less. Besides: the headers and a colour table.
constexpr ImageFormat kBmp = {openBmpDecoder, true, "BMP", 4, 1 << 20};
constexpr ImageFormat kHeif = {openHeifDecoder, false, "HEIF", 0, 0};
constexpr ImageFormat kAvif = {openAvifDecoder, false, "AVIF", 0, 0};
constexpr ImageFormat kMiaf = {openMiafDecoder, false, "HEIF", 0, 0};
constexpr ImageFormat kJxl = {openJxlDecoder, false, "JPEG XL", 0, 0};
// TGA's decoder seeks to its footer. An RLE file spends at most a packet
// header beside each 32-bit pixel; besides: the header, its image ID, a
// colour map, and a TGA 2.0 file's postage stamp and areas.
constexpr ImageFormat kTga = {openTgaDecoder, true, "TGA", 5, 1 << 20};

// What each format's files begin with. A WebP file is a RIFF file whose
// form type, at offset 8, is WEBP; a HEIF or AVIF file's ftyp box, at
// offset 4, names its major brand.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, 0, {openPngDecoder, false, "PNG", 0, 0}},
    {"\xff\xd8\xff", 3, 0, {openJpegDecoder, false, "JPEG", 0, 0}},
    {"II*\0", 4, 0, kTiff},
    {"MM\0*", 4, 0, kTiff},
    {"II+\0", 4, 0, kTiff},  // BigTIFF
    {"MM\0+", 4, 0, kTiff},
    {"WEBP", 4, 8, {openWebpDecoder, false, "WebP", 0, 0}},
    {"GIF87a", 6, 0, {openGifDecoder, false, "GIF", 0, 0}},
    {"GIF89a", 6, 0, {openGifDecoder, false, "GIF", 0, 0}},
    {"BM", 2, 0, kBmp},
    {"ftypheic", 8, 4, kHeif},
    {"ftypheix", 8, 4, kHeif},
    {"ftypheim", 8, 4, kHeif},
    {"ftypheis", 8, 4, kHeif},
    {"ftyphevc", 8, 4, kHeif},
    {"ftyphevx", 8, 4, kHeif},
    {"ftypavif", 8, 4, kAvif},
    {"ftypavis", 8, 4, kAvif},
    {"ftypmif1", 8, 4, kMiaf},
    {"ftypmsf1", 8, 4, kMiaf},
    {"\xff\x0a", 2, 0, kJxl},  // a bare codestream
    {"\0\0\0\x0cJXL \r\n\x87\n", 12, 0, kJxl},  // its container
};
const ImageFormat kPnm = {openPnmDecoder, false, "PNM", 0, 0};

}  // namespace

const ImageFormat* imageFormatOf(const std::uint8_t* head, std::size_t size, std::string& error) {
    for (const Signature& signature : kSignatures) {
        if (size >= signature.offset + signature.length &&
            std::memcmp(head + signature.offset, signature.bytes, signature.length) == 0) {
            return &signature.format;
        }
    }
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return &kPnm;
    if (tgaHeader(head, size)) return &kTga;
    error = size == 0 ? "the file is empty"
                      : "not an image this program reads (PNG, JPEG, TIFF, WebP, GIF, PNM, PAM, BMP, HEIF, AVIF, "
                        "JPEG XL or TGA)";
    return nullptr;
}

std::uint64_t largestFile(std::uint32_t mostBytesPerPixel, std::uint32_t mostOtherBytes, const DecodeLimits& limits) {
    const std::uint64_t most = ~std::uint64_t{0};
    const std::uint64_t pixels = limits.maxPixels > most / mostBytesPerPixel ? most / mostBytesPerPixel
                                                                             : limits.maxPixels;
    const std::uint64_t bytes = pixels * mostBytesPerPixel;
    return bytes > most - mostOtherBytes ? most : bytes + mostOtherBytes;
}

std::uint64_t largestFile(const ImageFormat& format, const DecodeLimits& limits) {
    return largestFile(format.mostBytesPerPixel, format.mostOtherBytes, limits);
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
