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

// Said by the reading callback when the file ends early, and when it ends
// where a chunk would begin after the last row.
constexpr char kTruncated[] = "truncated";
constexpr char kEndless[] = "no IEND";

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

// Whether `message` ends with `tail` (libpng puts a chunk's name first).
bool endsWith(png_const_charp message, const char* tail) {
    const std::size_t size = std::strlen(message);
    const std::size_t tailSize = std::strlen(tail);
    return size >= tailSize && std::strcmp(message + size - tailSize, tail) == 0;
}

class PngDecoder final : public ImageDecoder {
public:
    PngDecoder() = default;
    ~PngDecoder() override { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, jumpOnError, onWarning);
        if (png != nullptr) info = png_create_info_struct(png);
        if (info == nullptr) return failWith(error, "not enough memory to decode the image");
        if (!readHeader(file)) return failWith(error, message);
        if (!withinSideLimit(png_get_image_width(png, info), png_get_image_height(png, info), limits, error)) {
            return false;
        }
        describe();
        if (!startRows()) return failWith(error, message);
        if (!interlaced) return true;
        if (!whole.hold(storedRowSize(), image.width, image.height, limits, error)) return false;
        if (!readPasses()) return failWith(error, message);
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        return readNextRow(row);
    }

private:
    [[noreturn]] static void jumpOnError(png_structp png, png_const_charp why) {
        auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
        if (std::strcmp(why, kEndless) == 0) {
            std::snprintf(decoder->reason, sizeof decoder->reason, "%s", kEndless);
        } else if (std::strcmp(why, kTruncated) == 0) {
            std::snprintf(decoder->reason, sizeof decoder->reason, "the file is truncated");
        } else {
            std::snprintf(decoder->reason, sizeof decoder->reason, "not a valid PNG file (%s)", why);
        }
        png_longjmp(png, 1);
    }

    static void readFile(png_structp png, png_bytep data, std::size_t length) {
        auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
        const std::size_t got = std::fread(data, 1, length, file);
        if (got == length) return;
        if (std::ferror(file)) png_error(png, "cannot read the file");
        const auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
        const bool atChunk = (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR;
        png_error(png, decoder->rowsDone && atChunk && got == 0 ? kEndless : kTruncated);
    }

    // Warnings are nothing until the last row; from there, where libpng's
    // benign errors become warnings, they are damage, except for bytes
    // after the complete image data.
    static void onWarning(png_structp png, png_const_charp why) {
        const auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
        if (!decoder->ending || endsWith(why, "Extra compressed data") || endsWith(why, "Too many IDATs found")) return;
        png_error(png, why);
    }

    // From the last row on; answers whether the error that ended reading
    // was the end of the file where IEND should be, the image data whole.
    void beginEnding() {
        ending = true;
        png_set_benign_errors(png, 1);
    }
    bool endedWithoutIend() {
        if (std::strcmp(reason, kEndless) != 0) return false;
        note = "the file ends without its IEND chunk";
        return true;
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
        if (colourType == PNG_COLOR_TYPE_PALETTE) keepColours();
        if (colourType == PNG_COLOR_TYPE_PALETTE && !transparent && colourCount > 0) {
            image = describeImage(PixelKind::Palette, width, height);
            for (std::size_t i = 0; i < colourCount; ++i) {
                for (std::size_t c = 0; c < 3; ++c) image.palette[i * 3 + c] = colours[i][2 - c];  // blue first
            }
            image.paletteEntries = colourCount;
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

    // The palette and its transparency, for indices read here: libpng
    // misses an index past a palette of one entry, and one of a palette
    // that it expands.
    void keepColours() {
        png_colorp entries = nullptr;
        int count = 0;
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_get_PLTE(png, info, &entries, &count);
        png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        colourCount = static_cast<unsigned>(count);
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            colours[at][0] = entries[i].red;
            colours[at][1] = entries[i].green;
            colours[at][2] = entries[i].blue;
            colours[at][3] = i < alphaCount ? alphas[i] : 255;
        }
        indexed = true;
    }

    // The bytes of a row as libpng gives it: a palette file's indices, one
    // byte each, else the description's row.
    std::size_t storedRowSize() const {
        return indexed ? image.width : packedRgb ? std::size_t{image.width} * 3 : image.rowSize();
    }

    // A row as libpng gave it into the description's: a palette file's
    // indices checked against the palette, and turned into colours unless
    // the image stays colour-mapped.
    bool placeRow(const std::uint8_t* stored, std::uint8_t* row) {
        if (indexed) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                if (stored[x] >= colourCount) return fail("not a valid PNG file (a palette index past the palette)");
            }
            if (image.kind != PixelKind::Palette) {
                for (std::uint32_t x = 0; x < image.width; ++x) std::memcpy(row + 4 * std::size_t{x}, colours[stored[x]], 4);
                return true;
            }
        }
        if (packedRgb) {
            widenRgb(stored, row, image.width);
        } else if (stored != row) {
            std::memcpy(row, stored, image.rowSize());
        }
        return true;
    }

    // Asks libpng for rows in the description's layout: 8-bit samples, one
    // byte a pixel for palette and grey, else four with alpha (from the
    // transparency chunk if need be) or an opaque filler; a palette file's
    // indices, turned into colours here, and opaque RGB as libpng stores it,
    // three bytes a pixel, widened here faster than libpng adds the filler.
    bool startRows() {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        const int colourType = png_get_color_type(png, info);
        png_set_strip_16(png);
        if (indexed) {
            png_set_packing(png);
        } else {
            png_set_expand(png);
            if (image.kind != PixelKind::Grey) png_set_gray_to_rgb(png);
            packedRgb = image.kind == PixelKind::Rgb && colourType == PNG_COLOR_TYPE_RGB;
            if (image.kind == PixelKind::Rgb && !packedRgb) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        }
        interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        passes = interlaced ? png_set_interlace_handling(png) : 1;
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != storedRowSize()) png_error(png, "unexpected row layout");
        if (!interlaced && storedRowSize() != image.rowSize()) storedRow.resize(storedRowSize());
        return true;
    }

    // Interlaced rows into the held image, every pass but the last: each
    // writes its own pixels of the rows it reaches, so memory follows the
    // data. The last pass completes the rows in order, as they are read.
    bool readPasses() {
        if (setjmp(png_jmpbuf(png)) != 0) return fail(reason);
        for (int pass = 0; pass + 1 < passes; ++pass) {
            for (std::uint32_t y = 0; y < image.height; ++y) png_read_row(png, whole.row(y), nullptr);
        }
        return true;
    }

    // The next row (of an interlaced image, its last pass); after the last,
    // the rest of the file is read, so that damage to the end of the image
    // data or after it is found.
    bool readNextRow(std::uint8_t* row) {
        if (setjmp(png_jmpbuf(png)) != 0) return (rowsDone && endedWithoutIend()) || fail(reason);
        std::uint8_t* target = interlaced ? whole.row(next) : storedRow.empty() ? row : storedRow.data();
        if (next + 1 == image.height) beginEnding();
        png_read_row(png, target, nullptr);
        if (!placeRow(target, row)) return false;
        if (++next == image.height) {
            rowsDone = true;
            png_read_end(png, nullptr);
        }
        return true;
    }

    png_structp png = nullptr;
    png_infop info = nullptr;
    char reason[256] = {};
    bool interlaced = false;
    bool ending = false;    // the last row is being read, or the end after it
    bool rowsDone = false;  // every row is read: what remains is the chunks after
    int passes = 1;
    HeldPixels whole;  // interlaced images only, as libpng gives the rows
    bool indexed = false;  // a palette file, its indices read here
    unsigned colourCount = 0;
    std::uint8_t colours[256][4] = {};  // red, green, blue, alpha
    bool packedRgb = false;  // three bytes a pixel from libpng, widened here
    std::vector<std::uint8_t> storedRow;  // a row as libpng gives it, when not the output's
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<PngDecoder>(file, limits, error);
}
