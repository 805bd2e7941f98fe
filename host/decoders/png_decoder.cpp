// PNG through libspng: rows decoded one at a time, except for interlaced
// images, which only make whole rows once the last pass is in.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

#include "decoders.h"
#include "decoder_support.h"

namespace {

enum PngColourType : std::uint8_t {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

// What the chunks libspng keeps may make it hold.
constexpr std::size_t kChunkSizeLimit = std::size_t{64} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

std::string pngError(int code) {
    if (code == SPNG_IO_EOF || code == SPNG_EOF) return "the file is truncated";
    return std::string("not a valid PNG file (") + spng_strerror(code) + ")";
}

// The file as libspng reads it, less its text chunks (tEXt, zTXt, iTXt).
// They hold nothing a Targa file keeps, and libspng refuses a file of more
// than a thousand kept chunks, though thousands of text chunks are valid.
class TextlessPngStream {
public:
    explicit TextlessPngStream(std::FILE* input) : file(input) {}

    static int read(spng_ctx*, void* user, void* data, std::size_t length) {
        return static_cast<TextlessPngStream*>(user)->fill(static_cast<std::uint8_t*>(data), length);
    }

private:
    static constexpr std::size_t kSignatureSize = 8;
    static constexpr std::size_t kChunkHeaderSize = 8;  // length and type
    static constexpr std::size_t kCrcSize = 4;

    int fill(std::uint8_t* out, std::size_t length) {
        while (length != 0) {
            if (header.size() == headerSent && passing == 0 && !nextChunk()) return failure;
            if (headerSent < header.size()) {
                *out++ = header[headerSent++];
                --length;
                continue;
            }
            const std::size_t wanted = length < passing ? length : passing;
            if (std::fread(out, 1, wanted, file) != wanted) return std::ferror(file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
            out += wanted;
            length -= wanted;
            passing -= wanted;
        }
        return 0;
    }

    // Reads up to the next chunk to pass on: its header goes to `header`,
    // and `passing` counts its data and CRC still in the file. Text chunks
    // are stepped over. The file is read forward only.
    bool nextChunk() {
        if (!signaturePassed) {
            signaturePassed = true;
            passing = kSignatureSize;
            return true;
        }
        while (true) {
            headerSent = 0;
            if (std::fread(header.data(), 1, header.size(), file) != header.size()) {
                failure = std::ferror(file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
                return false;
            }
            const std::uint32_t size = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                       std::uint32_t{header[2]} << 8 | header[3];
            const char* type = reinterpret_cast<const char*>(header.data() + 4);
            const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                              std::memcmp(type, "iTXt", 4) == 0;
            passing = std::size_t{size} + kCrcSize;
            if (!text) return true;
            for (std::uint8_t skipped[4096]; passing != 0;) {
                const std::size_t wanted = passing < sizeof skipped ? passing : sizeof skipped;
                if (std::fread(skipped, 1, wanted, file) != wanted) {
                    failure = std::ferror(file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
                    return false;
                }
                passing -= wanted;
            }
        }
    }

    std::FILE* file;
    bool signaturePassed = false;
    std::array<std::uint8_t, kChunkHeaderSize> header{};
    std::size_t headerSent = kChunkHeaderSize;  // none pending
    std::size_t passing = 0;
    int failure = SPNG_IO_EOF;
};

class PngDecoder final : public ImageDecoder {
public:
    // Reads the header and describes the image; false with error() set.
    bool open(std::FILE* file, const DecodeLimits& limits) {
        ctx.reset(spng_ctx_new(0));
        if (!ctx) return fail("out of memory");
        spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
        stream = std::make_unique<TextlessPngStream>(file);
        spng_set_png_stream(ctx.get(), TextlessPngStream::read, stream.get());
        if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return fail(pngError(e));
        std::string tooLarge;
        if (!withinSideLimit(ihdr.width, ihdr.height, limits, tooLarge)) return fail(tooLarge);

        spng_trns trns{};
        const int trnsFound = spng_get_trns(ctx.get(), &trns);
        if (trnsFound != 0 && trnsFound != SPNG_ECHUNKAVAIL) return fail(pngError(trnsFound));
        const bool transparent = trnsFound == 0;
        const bool alpha = transparent || ihdr.color_type == kPngGreyAlpha || ihdr.color_type == kPngRgba;
        if (ihdr.color_type == kPngPalette && !transparent) {
            image = describeImage(PixelKind::Palette, ihdr.width, ihdr.height);
            spng_plte plte{};
            if (int e = spng_get_plte(ctx.get(), &plte)) return fail(pngError(e));
            for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
                image.palette[i * 3] = plte.entries[i].blue;
                image.palette[i * 3 + 1] = plte.entries[i].green;
                image.palette[i * 3 + 2] = plte.entries[i].red;
            }
            image.paletteEntries = plte.n_entries;
            format = SPNG_FMT_PNG;
        } else {
            // Everything else decodes as 8-bit red, green, blue, alpha, with
            // the transparency chunk applied and 16-bit samples reduced.
            const bool grey = ihdr.color_type == kPngGrey && !alpha;
            image = describeImage(alpha ? PixelKind::Rgba : grey ? PixelKind::Grey : PixelKind::Rgb, ihdr.width,
                                  ihdr.height);
            format = SPNG_FMT_RGBA8;
        }
        std::size_t size = 0;
        if (int e = spng_decoded_image_size(ctx.get(), format, &size)) return fail(pngError(e));
        decodedRowSize = ihdr.height != 0 ? size / ihdr.height : 0;
        return true;
    }

    // Interlaced rows come whole only after the last pass: the image is
    // decoded at once, within the pixel limit.
    bool interlaced() const { return ihdr.interlace_method != 0; }

    bool decodeWhole(Image& whole) {
        std::vector<std::uint8_t> all = imageBytes(decodedRowSize * ihdr.height, ihdr.width, ihdr.height);
        if (int e = spng_decode_image(ctx.get(), all.data(), all.size(), format, SPNG_DECODE_TRNS)) {
            return fail(pngError(e));
        }
        whole = makeImage(image);
        for (std::uint32_t y = 0; y < ihdr.height; ++y) place(all.data() + decodedRowSize * y, whole.row(y));
        return true;
    }

    bool startRows() {
        decoded.resize(decodedRowSize);
        if (int e = spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
            return fail(pngError(e));
        }
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        const int e = spng_decode_row(ctx.get(), decoded.data(), decoded.size());
        if (e != 0 && e != SPNG_EOI) return fail(pngError(e));
        place(decoded.data(), row);
        return true;
    }

private:
    // One decoded row in the description's layout.
    void place(const std::uint8_t* in, std::uint8_t* out) const {
        if (image.kind == PixelKind::Palette) {
            if (ihdr.bit_depth == 8) {
                std::memcpy(out, in, image.width);
            } else {
                // Indices of 1, 2 or 4 bits, widened to a byte each.
                for (std::uint32_t x = 0; x < image.width; ++x) {
                    out[x] = static_cast<std::uint8_t>(packedSample(in, x, ihdr.bit_depth));
                }
            }
        } else if (image.kind == PixelKind::Grey) {
            for (std::uint32_t x = 0; x < image.width; ++x) out[x] = in[4 * x];
        } else {
            std::memcpy(out, in, image.rowSize());
        }
    }

    std::unique_ptr<TextlessPngStream> stream;  // outlives ctx, which reads through it
    SpngContext ctx;
    spng_ihdr ihdr{};
    spng_format format = SPNG_FMT_RGBA8;
    std::size_t decodedRowSize = 0;
    std::vector<std::uint8_t> decoded;
};

}  // namespace

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    auto png = std::make_unique<PngDecoder>();
    if (!png->open(file, limits)) {
        error = png->error();
        return nullptr;
    }
    if (!png->interlaced()) {
        if (!png->startRows()) {
            error = png->error();
            return nullptr;
        }
        return png;
    }
    const ImageDescription& description = png->description();
    Image whole;
    if (!withinPixelLimit(description.width, description.height, limits, error)) return nullptr;
    if (!png->decodeWhole(whole)) {
        error = png->error();
        return nullptr;
    }
    return std::make_unique<WholeImageDecoder>(std::move(whole));
}
