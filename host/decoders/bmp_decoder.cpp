// BMP through gdk-pixbuf's loader, which reads uncompressed, bitfield and
// RLE files of 1 to 32 bits. The header is read and checked here before
// the loader allocates anything; then the loader is fed the file in blocks
// as rows are asked for, and each row is read from its pixbuf, so what is
// held is the one image the loader builds (within the pixel limit). Alpha
// comes only from files that have it: the alpha mask of 16 and 32-bit
// bitfields (taken here from the bytes for 16 bits, which the loader
// drops), and RLE files whose skipped pixels leave holes.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kBlock = 1 << 16;

// The info header's compression field.
enum BmpCompression : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiAlphaBitfields = 6,
};

std::uint32_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8;
}
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

// What the headers say, from the file header and the info header that
// follows it: 16-bit sizes in the old OS/2 header of 12 bytes, 32-bit (the
// height negative for top-down rows) in every later one.
struct BmpHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool topDown = false;
    std::uint32_t depth = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t pixelsAt = 0;
    std::uint32_t alphaMask = 0;
};

bool readBytes(std::FILE* file, std::vector<std::uint8_t>& bytes, std::size_t count) {
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    return std::fread(bytes.data() + had, 1, count, file) == count;
}

// Reads the headers (and the masks that follow a 40-byte info header) into
// `bytes`. False for a header that is none of those the format knows, or a
// file shorter than its header.
bool readHeader(std::FILE* file, std::vector<std::uint8_t>& bytes, BmpHeader& header) {
    if (!readBytes(file, bytes, kFileHeader + 4)) return false;
    header.pixelsAt = le32(bytes, 10);
    const std::uint32_t infoSize = le32(bytes, kFileHeader);
    if (infoSize == 12) {
        if (!readBytes(file, bytes, 8)) return false;
        header.width = le16(bytes, 18);
        header.height = le16(bytes, 20);
        header.depth = le16(bytes, 24);
        return true;
    }
    // The info header sizes that exist; gdk-pixbuf would allocate any other.
    const std::uint32_t knownSizes[] = {16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(knownSizes), std::end(knownSizes), infoSize) == std::end(knownSizes)) return false;
    if (!readBytes(file, bytes, infoSize - 4)) return false;
    // So are the depths and a colour table of at most 256 entries, which
    // gdk-pixbuf would also allocate as the header says.
    header.depth = le16(bytes, 28);
    const std::uint32_t knownDepths[] = {1, 2, 4, 8, 16, 24, 32};
    if (std::find(std::begin(knownDepths), std::end(knownDepths), header.depth) == std::end(knownDepths)) return false;
    if (infoSize >= 40 && le32(bytes, 46) > 256) return false;
    header.width = le32(bytes, 18);
    const auto signedHeight = static_cast<std::int32_t>(le32(bytes, 22));
    header.topDown = signedHeight < 0;
    header.height = header.topDown ? 0 - static_cast<std::uint64_t>(std::int64_t{signedHeight})
                                   : std::uint64_t(signedHeight);
    // OS/2's headers of 16 and 64 bytes number their compressions otherwise.
    if (infoSize == 16 || infoSize == 64) return true;
    header.compression = le32(bytes, 30);
    const bool bitfields = header.compression == kBiBitfields || header.compression == kBiAlphaBitfields;
    if (bitfields && infoSize == 40 && !readBytes(file, bytes, header.compression == kBiAlphaBitfields ? 16 : 12)) {
        return false;
    }
    // The red, green, blue and alpha masks, in the header from 56 bytes on.
    const bool hasAlphaMask = infoSize >= 56 || header.compression == kBiAlphaBitfields;
    if (bitfields && hasAlphaMask && (header.depth == 16 || header.depth == 32)) header.alphaMask = le32(bytes, 66);
    return true;
}

// The file's size; 0 when it cannot be told. A BMP is always read from a
// file that seeks: a stream is kept in a temporary file first.
std::uint64_t fileSize(std::FILE* file) {
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file);
    return fseeko(file, here, SEEK_SET) == 0 && end >= 0 ? static_cast<std::uint64_t>(end) : 0;
}

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// The loader says nothing of a file that ends early; the rows it reports
// decoded tell.
void markRows(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer rowsSeen) {
    auto& seen = *static_cast<std::vector<bool>*>(rowsSeen);
    for (gint row = y; row < y + height; ++row) {
        if (row >= 0 && static_cast<std::size_t>(row) < seen.size()) seen[static_cast<std::size_t>(row)] = true;
    }
}

std::string takeMessage(GError* error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

class BmpDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        input = file;
        std::vector<std::uint8_t> head;
        // The loader buffers everything up to the pixels at once: an offset
        // past the end of the file is refused first.
        if (!readHeader(file, head, header) || header.pixelsAt > fileSize(file)) {
            error = "not a valid BMP file (no header it knows)";
            return false;
        }
        if (!withinSideLimit(header.width, header.height, limits, error) ||
            !withinPixelLimit(header.width, header.height, limits, error)) {
            return false;
        }
        const auto width = static_cast<std::uint32_t>(header.width);
        const auto height = static_cast<std::uint32_t>(header.height);
        const bool rle = header.compression == kBiRle8 || header.compression == kBiRle4;
        // What the loader holds, and the alpha taken from 16-bit pixels.
        const std::uint64_t held = header.width * header.height * (rle || header.depth == 32 ? 4u : 3u);
        if (!takeFromBudget(hold, held, limits, error)) return false;
        alphaPlane = header.depth == 16 && header.alphaMask != 0;
        if (alphaPlane) {
            if (!alpha.hold(width, width, height, limits, error)) return false;
            stride = (std::size_t{width} * 16 + 31) / 32 * 4;
        }

        GError* failure = nullptr;
        loader.reset(gdk_pixbuf_loader_new_with_type("bmp", &failure));
        if (!loader) {
            error = "no BMP loader: " + takeMessage(failure, "gdk-pixbuf has none");
            return false;
        }
        rowsSeen.assign(height, false);
        g_signal_connect(loader.get(), "area-updated", G_CALLBACK(markRows), &rowsSeen);
        image = describeImage(header.alphaMask != 0 ? PixelKind::Rgba : PixelKind::Rgb, width, height);
        bool fine = feed(head.data(), head.size());
        // RLE files are decoded whole first: only then is it known whether
        // they leave holes.
        while (fine && rle && !ended) fine = feedBlock();
        if (fine && rle) fine = takePixbuf();
        if (!fine) return failWith(error, message);
        if (rle && !opaqueOnly()) image.kind = PixelKind::Rgba;
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        const std::uint32_t y = nextRow;
        if (y >= image.height) return fail("no more rows");
        while (!rowsSeen[y] && !ended) {
            if (!feedBlock()) return false;
        }
        if (!rowsSeen[y]) return fail("the file is truncated");
        if (pixels == nullptr && !takePixbuf()) return false;
        ++nextRow;
        const guchar* in = pixels + pixbufStride * y;
        const std::uint8_t* alphas = alphaPlane ? alpha.row(y) : nullptr;
        const bool withAlpha = image.kind == PixelKind::Rgba && channels == 4;
        for (std::uint32_t x = 0; x < image.width; ++x, in += channels, row += 4) {
            row[0] = in[0];
            row[1] = in[1];
            row[2] = in[2];
            row[3] = alphas != nullptr ? alphas[x] : withAlpha ? in[3] : 255;
        }
        return true;
    }

private:
    // The pixbuf the loader decodes into, once it has one: checked against
    // the header and kept, for every row to read from.
    bool takePixbuf() {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)) != image.width ||
            static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)) != image.height) {
            return fail("not a valid BMP file (its size is not the header's)");
        }
        channels = gdk_pixbuf_get_n_channels(pixbuf);
        pixbufStride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        pixels = gdk_pixbuf_read_pixels(pixbuf);
        return true;
    }

    // Feeds the next block of the file, and closes the loader at its end:
    // a file that ends early fails there, or leaves rows unseen.
    bool feedBlock() {
        std::uint8_t block[kBlock];
        const std::size_t got = std::fread(block, 1, sizeof block, input);
        if (std::ferror(input)) return fail("cannot read the file");
        if (got > 0 && !feed(block, got)) return false;
        if (got == sizeof block) return true;
        ended = true;
        GError* failure = nullptr;
        if (!gdk_pixbuf_loader_close(loader.get(), &failure)) return refused(failure, "the file is truncated");
        if (gdk_pixbuf_loader_get_pixbuf(loader.get()) == nullptr ||
            gdk_pixbuf_get_bits_per_sample(gdk_pixbuf_loader_get_pixbuf(loader.get())) != 8) {
            return fail("not a valid BMP file (nothing decoded)");
        }
        return true;
    }

    bool feed(const std::uint8_t* bytes, std::size_t count) {
        if (alphaPlane) takeAlpha(bytes, count);
        fed += count;
        GError* failure = nullptr;
        if (!gdk_pixbuf_loader_write(loader.get(), bytes, count, &failure)) {
            ended = true;
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return refused(failure, "the loader refused it");
        }
        return true;
    }

    // The loader's failure: memory it could not allocate, or the file.
    bool refused(GError* failure, const char* fallback) {
        if (g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) {
            g_error_free(failure);
            return fail(notEnoughMemory(image.width, image.height));
        }
        return fail("not a valid BMP file (" + takeMessage(failure, fallback) + ")");
    }

    // The alpha of 16-bit pixels as the bytes pass, scaled from the mask's
    // bits to 8, into the rows top first.
    void takeAlpha(const std::uint8_t* bytes, std::size_t count) {
        const unsigned shift = static_cast<unsigned>(__builtin_ctz(header.alphaMask));
        const std::uint32_t most = header.alphaMask >> shift;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = fed + i;
            if (at < header.pixelsAt) continue;
            const std::uint64_t offset = at - header.pixelsAt;
            const std::uint64_t fileRow = offset / stride;
            const std::uint64_t column = offset % stride / 2;
            if (fileRow >= image.height || column >= image.width) continue;
            if (offset % 2 == 0) {
                low = bytes[i];
                continue;
            }
            const std::uint32_t pixel = low | std::uint32_t{bytes[i]} << 8;
            const std::uint64_t y = header.topDown ? fileRow : image.height - 1 - fileRow;
            alpha.row(static_cast<std::uint32_t>(y))[column] =
                static_cast<std::uint8_t>((((pixel & header.alphaMask) >> shift) * 255 + most / 2) / most);
        }
    }

    // Whether every pixel of the pixbuf taken is opaque.
    bool opaqueOnly() const {
        if (channels != 4) return true;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const guchar* in = pixels + pixbufStride * y;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                if (in[4 * std::size_t{x} + 3] != 255) return false;
            }
        }
        return true;
    }

    std::FILE* input = nullptr;
    BmpHeader header;
    MemoryHold hold;
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader;
    std::vector<bool> rowsSeen;
    const guchar* pixels = nullptr;  // the loader's pixbuf, once it has one
    std::size_t pixbufStride = 0;
    int channels = 0;
    std::uint64_t fed = 0;
    bool ended = false;
    // 16-bit pixels' alpha, which the loader drops.
    bool alphaPlane = false;
    HeldPixels alpha;
    std::size_t stride = 0;
    std::uint8_t low = 0;
    std::uint32_t nextRow = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<BmpDecoder>(file, limits, error);
}
