// BMP through gdk-pixbuf's loader, which reads uncompressed, bitfield and
// RLE files of 1 to 32 bits: decoded whole, within the pixel limit, read
// from the header before the loader allocates anything.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Width and height from the file header and the info header that follows
// it: 16-bit fields in the old OS/2 header of 12 bytes, 32-bit (the height
// negative for top-down rows) in every later one. False for a header that
// is none of those the format knows.
bool bmpSize(const std::vector<std::uint8_t>& bytes, std::uint64_t& width, std::uint64_t& height) {
    constexpr std::size_t kFileHeader = 14;
    if (bytes.size() < kFileHeader + 12) return false;
    if (le32(bytes, 10) > bytes.size()) return false;  // pixels past the end of the file
    const std::uint32_t infoSize = le32(bytes, kFileHeader);
    if (infoSize == 12) {
        width = std::uint32_t{bytes[18]} | std::uint32_t{bytes[19]} << 8;
        height = std::uint32_t{bytes[20]} | std::uint32_t{bytes[21]} << 8;
        return true;
    }
    // The info header sizes that exist; gdk-pixbuf would allocate any other.
    const std::uint32_t knownSizes[] = {16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(knownSizes), std::end(knownSizes), infoSize) == std::end(knownSizes)) return false;
    if (bytes.size() < kFileHeader + infoSize) return false;
    // So are the depths and a colour table of at most 256 entries, which
    // gdk-pixbuf would also allocate as the header says.
    const std::uint32_t depth = std::uint32_t{bytes[28]} | std::uint32_t{bytes[29]} << 8;
    const std::uint32_t knownDepths[] = {1, 2, 4, 8, 16, 24, 32};
    if (std::find(std::begin(knownDepths), std::end(knownDepths), depth) == std::end(knownDepths)) return false;
    if (infoSize >= 40 && le32(bytes, 46) > 256) return false;
    width = le32(bytes, 18);
    const auto signedHeight = static_cast<std::int32_t>(le32(bytes, 22));
    height = signedHeight < 0 ? 0 - static_cast<std::uint64_t>(std::int64_t{signedHeight}) : std::uint64_t(signedHeight);
    return true;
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

}  // namespace

std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // 32 bits a pixel uncompressed is the most a BMP spends.
    if (!readWholeFile(file, static_cast<std::size_t>(limits.maxPixels * 4 + (1 << 20)), bytes, error)) return nullptr;
    std::uint64_t width = 0, height = 0;
    if (!bmpSize(bytes, width, height)) {
        error = "not a valid BMP file (no header it knows)";
        return nullptr;
    }
    if (!withinSideLimit(width, height, limits, error) || !withinPixelLimit(width, height, limits, error)) {
        return nullptr;
    }

    GError* failure = nullptr;
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type("bmp", &failure));
    if (!loader) {
        error = "no BMP loader: " + takeMessage(failure, "gdk-pixbuf has none");
        return nullptr;
    }
    std::vector<bool> rowsSeen(height, false);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(markRows), &rowsSeen);
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &failure);
    // Closing tells the loader the data is complete: a short file fails here.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &failure : nullptr);
    if (!written || !closed) {
        if (g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) {
            g_error_free(failure);
            error = notEnoughMemory(width, height);
            return nullptr;
        }
        error = "not a valid BMP file (" + takeMessage(failure, "the file is truncated") + ")";
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        error = "not a valid BMP file (nothing decoded)";
        return nullptr;
    }
    if (std::find(rowsSeen.begin(), rowsSeen.end(), false) != rowsSeen.end()) {
        error = "the file is truncated";
        return nullptr;
    }
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    Image whole = makeImage(describeImage(alpha ? PixelKind::Rgba : PixelKind::Rgb,
                                          static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                                          static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf))));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (std::uint32_t y = 0; y < whole.height; ++y) {
        const guchar* in = pixels + stride * y;
        std::uint8_t* out = whole.row(y);
        for (std::uint32_t x = 0; x < whole.width; ++x, in += channels, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = alpha ? in[3] : 255;
        }
    }
    return std::make_unique<WholeImageDecoder>(std::move(whole));
}
