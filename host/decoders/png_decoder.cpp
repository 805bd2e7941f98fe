// PNG through libpng: rows decoded one at a time, except for interlaced
// images, which only make whole rows once the last pass is in. Every chunk's
// CRC and the image data's Adler-32 are checked, the last ones too, and
// libpng's benign errors (a palette index past the palette, say) refuse the
// file: they are damage. libpng reports errors by a call that must not
// return: it jumps back into the call that reached the library, whose frame
// owns nothing that needs destroying, and the error becomes an answer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "decoder_support.h"
#include "decoders.h"
#include "exif_orientation.h"

namespace {

// Said by the reading callback when the file ends early.
constexpr char kTruncated[] = "truncated";

// The ancillary chunks libpng keeps to itself are stepped over (still
// checked), but for these, which the Targa file carries: transparency is
// read by libpng, the EXIF block and the colour chunks are handed over raw
// (libpng would refuse a file for a damaged profile, which only costs the
// colours).
const png_byte kExifChunk[] = "eXIf";
const png_byte kColourChunks[] = "iCCP\0sRGB\0cICP";
constexpr std::size_t kLargestProfile = 16 << 20;

// An iCCP chunk's profile: after its name and a compression method byte,
// zlib data. A damaged stream gives what was inflated before the damage,
// for the colour stage to find wanting.
std::vector<std::uint8_t> inflateProfile(const png_byte* data, std::size_t size) {
    std::vector<std::uint8_t> profile;
    const auto* end = static_cast<const png_byte*>(std::memchr(data, 0, size));
    if (end == nullptr || end + 2 > data + size) return profile;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return profile;
    stream.next_in = const_cast<png_byte*>(end + 2);
    stream.avail_in = static_cast<uInt>(data + size - (end + 2));
    int status = Z_OK;
    while (status == Z_OK && profile.size() < kLargestProfile) {
        const std::size_t had = profile.size();
        profile.resize(had + 65536);
        stream.next_out = profile.data() + had;
        stream.avail_out = 65536;
        status = inflate(&stream, Z_NO_FLUSH);
        profile.resize(had + 65536 - stream.avail_out);
    }
    inflateEnd(&stream);
    return profile;
}

void readFile(png_structp png, png_bytep data, std::size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) != length) png_error(png, std::ferror(file) ? "cannot read the file" : kTruncated);
}

void ignoreWarning(png_structp, png_const_charp) {}

class PngDecoder final : public ImageDecoder {
public:
    PngDecoder() = default;
    ~PngDecoder() override { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, jumpOnError, ignoreWarning);
        if (png != nullptr) info = png_create_info_struct(png);
        if (info == nullptr) return failWith(error, "not enough memory to decode the image");
        if (!readHeader(file)) return failWith(error, message);
        if (!withinSideLimit(png_get_image_width(png, info), png_get_image_height(png, info), limits, error)) {
            return false;
        }
        describe();
        if (!startRows()) return failWith(error, message);
        if (!interlaced) return true;
        if (!whole.hold(image.rowSize(), image.width, image.height, limits, error)) return false;
        if (!readPasses()) return failWith(error, message);
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        if (interlaced) {
            std::memcpy(row, whole.row(next++), image.rowSize());
            return true;
        }
        return readNextRow(row);
    }

private:
    [[noreturn]] static void jumpOnError(png_structp png, png_const_charp why) {
        auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
        if (std::strcmp(why, kTruncated) == 0) {
            std::snprintf(decoder->reason, sizeof decoder->reason, "the file is truncated");
        } else {
            std::snprintf(decoder->reason, sizeof decoder->reason, "not a valid PNG file (%s)", why);
        }
        png_longjmp(png, 1);
    }

    bool readHeader(std::FILE* file) {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        png_set_read_fn(png, file, readFile);
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(png, 0);
        // Text, colour space and the like hold nothing a Targa file keeps:
        // skipped (their CRC checked), so that thousands of them cost
        // nothing.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kColourChunks, 3);
        png_read_info(png, info);
        return true;
    }

    // The description, from the header chunks read.
    void describe() {
        const std::uint32_t width = png_get_image_width(png, info);
        const std::uint32_t height = png_get_image_height(png, info);
        const int colourType = png_get_color_type(png, info);
        const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        const bool alpha = transparent || (colourType & PNG_COLOR_MASK_ALPHA) != 0;
        png_colorp entries = nullptr;
        int count = 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE && !transparent &&
            png_get_PLTE(png, info, &entries, &count) != 0) {
            image = describeImage(PixelKind::Palette, width, height);
            for (int i = 0; i < count; ++i) {
                image.palette[std::size_t(i) * 3] = entries[i].blue;
                image.palette[std::size_t(i) * 3 + 1] = entries[i].green;
                image.palette[std::size_t(i) * 3 + 2] = entries[i].red;
            }
            image.paletteEntries = static_cast<std::uint32_t>(count);
        } else {
            const bool grey = colourType == PNG_COLOR_TYPE_GRAY && !alpha;
            image = describeImage(alpha ? PixelKind::Rgba : grey ? PixelKind::Grey : PixelKind::Rgb, width, height);
        }
        png_unknown_chunkp chunks = nullptr;
        const int chunkCount = png_get_unknown_chunks(png, info, &chunks);
        for (int i = 0; i < chunkCount; ++i) {
            const png_unknown_chunk& chunk = chunks[i];
            if (std::memcmp(chunk.name, kExifChunk, 4) == 0) {
                image.orientation = exifOrientation(chunk.data, chunk.size);
            } else if (std::memcmp(chunk.name, "iCCP", 4) == 0 && image.colour.iccProfile.empty()) {
                image.colour.iccProfile = inflateProfile(chunk.data, chunk.size);
            } else if (std::memcmp(chunk.name, "sRGB", 4) == 0) {
                image.colour.srgb = true;
            } else if (std::memcmp(chunk.name, "cICP", 4) == 0 && chunk.size == 4) {
                image.colour.coded = true;
                image.colour.primaries = chunk.data[0];
                image.colour.transfer = chunk.data[1];
                image.colour.matrix = chunk.data[2];
                image.colour.fullRange = chunk.data[3] != 0;
            }
        }
    }

    // Asks libpng for rows in the description's layout: 8-bit samples, one
    // byte a pixel for palette and grey, else four with alpha (from the
    // transparency chunk if need be) or an opaque filler.
    bool startRows() {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        const int colourType = png_get_color_type(png, info);
        png_set_strip_16(png);
        if (image.kind == PixelKind::Palette) {
            png_set_packing(png);
        } else {
            png_set_expand(png);
            if (image.kind != PixelKind::Grey) png_set_gray_to_rgb(png);
            if (image.kind == PixelKind::Rgb && colourType == PNG_COLOR_TYPE_RGB) {
                png_set_filler(png, 0xff, PNG_FILLER_AFTER);
            }
        }
        interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        passes = interlaced ? png_set_interlace_handling(png) : 1;
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != image.rowSize()) png_error(png, "unexpected row layout");
        return true;
    }

    // Interlaced rows into the held image: each pass writes its own pixels
    // of the rows it reaches, so memory follows the data.
    bool readPasses() {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        for (int pass = 0; pass < passes; ++pass) {
            for (std::uint32_t y = 0; y < image.height; ++y) png_read_row(png, whole.row(y), nullptr);
        }
        png_read_end(png, nullptr);
        return true;
    }

    // The next row; after the last, the rest of the file is read, so that
    // damage to the end of the image data or after it is found.
    bool readNextRow(std::uint8_t* row) {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        png_read_row(png, row, nullptr);
        if (++next == image.height) png_read_end(png, nullptr);
        return true;
    }

    png_structp png = nullptr;
    png_infop info = nullptr;
    char reason[256] = {};
    bool interlaced = false;
    int passes = 1;
    HeldPixels whole;  // interlaced images only
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<PngDecoder>(file, limits, error);
}
