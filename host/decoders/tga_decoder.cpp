// TGA through gdk-pixbuf's loader, which reads every kind the format has:
// colour-mapped, true-colour and grey, plain or RLE, from any of the four
// corners. The header is read and checked here before the loader
// allocates anything; then the whole file is fed to it, and a file it
// cannot finish is an error, whatever it decoded before. What the file was
// is kept: grey stays grey, a colour map of at most 256 colours a palette,
// and alpha is kept where the header (and a TGA 2.0 file's extension area)
// says the pixels have it. The loader is given 15 and 16-bit colour maps
// and 15-bit pixels in forms it reads right.
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kFooterSize = 26;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // and its NUL
constexpr std::size_t kAttributesTypeAt = 494;  // in the extension area
constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kPaletteEntries = 256;

// The header's image type field.
enum TgaImageType : std::uint8_t {
    kColourMapped = 1,
    kTrueColour = 2,
    kGrey = 3,
    kRleColourMapped = 9,
    kRleTrueColour = 10,
    kRleGrey = 11,
};

// The extension area's attributes type: what the alpha bits hold.
enum TgaAttributesType : std::uint8_t {
    kNoAlpha = 0,
    kUndefinedIgnore = 1,
    kUndefinedRetain = 2,
    kAlpha = 3,
    kPremultipliedAlpha = 4,
};

struct TgaHeader {
    std::uint8_t colourMapType = 0;
    std::uint8_t imageType = 0;
    std::uint32_t colourMapLength = 0;
    std::uint8_t colourMapBits = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    std::uint8_t kind() const { return imageType & 7; }  // the type without RLE
    unsigned alphaBits() const { return descriptor & 15u; }
};

TgaHeader readHeader(const std::uint8_t* bytes) {
    TgaHeader header;
    header.colourMapType = bytes[1];
    header.imageType = bytes[2];
    header.colourMapLength = le16(bytes + 5);
    header.colourMapBits = bytes[7];
    header.width = le16(bytes + 12);
    header.height = le16(bytes + 14);
    header.depth = bytes[16];
    header.descriptor = bytes[17];
    return header;
}

bool oneOf(unsigned value, std::initializer_list<unsigned> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The extension area's attributes type of a TGA 2.0 file; the header's
// alpha bits alone tell, without a footer or an extension area.
int attributesType(std::FILE* file) {
    std::uint8_t footer[kFooterSize];
    if (fseeko(file, -static_cast<off_t>(kFooterSize), SEEK_END) != 0 ||
        std::fread(footer, 1, sizeof footer, file) != sizeof footer ||
        std::memcmp(footer + 8, kFooterSignature, sizeof kFooterSignature) != 0) {
        return -1;
    }
    const std::uint32_t extension = le32(footer);
    std::uint8_t type = 0;
    if (extension == 0 || fseeko(file, off_t{extension} + off_t{kAttributesTypeAt}, SEEK_SET) != 0 ||
        std::fread(&type, 1, 1, file) != 1) {
        return -1;
    }
    return type;
}

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

std::string takeMessage(GError* error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

std::uint32_t rgbKey(const guchar* pixel) {
    return std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
}

class TgaDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        std::uint8_t head[kHeaderSize];
        if (std::fread(head, 1, sizeof head, file) != sizeof head || !tgaHeader(head, sizeof head)) {
            return failWith(error, "not a valid TGA file (no header it knows)");
        }
        const TgaHeader header = readHeader(head);
        if (!withinSideLimit(header.width, header.height, limits, error) ||
            !withinPixelLimit(header.width, header.height, limits, error) ||
            !takeFromBudget(hold, std::uint64_t{header.width} * header.height * 4, limits, error)) {
            return false;
        }
        const int attributes = attributesType(file);
        const PixelKind kind = pixelKind(header, attributes);
        std::vector<std::uint8_t> start(head, head + sizeof head);
        if (!readStart(file, header, start)) return failWith(error, "not a valid TGA file (the file is truncated)");
        if (!decodeWhole(file, start, header, error)) return false;
        image = describeImage(kind, header.width, header.height);
        if (kind == PixelKind::Rgba && attributes == kPremultipliedAlpha) {
            image.alphaMeaning = kExtraSamplesAssociatedAlpha;
        }
        if (kind == PixelKind::Palette && !takePalette()) image.kind = PixelKind::Rgb;
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        const guchar* in = pixels + pixbufStride * next++;
        const std::uint32_t width = image.width;
        switch (image.kind) {
        case PixelKind::Grey:
            for (std::uint32_t x = 0; x < width; ++x) row[x] = in[channels * std::size_t{x}];
            break;
        case PixelKind::Palette:
            for (std::uint32_t x = 0; x < width; ++x) row[x] = indices.at(rgbKey(in + channels * std::size_t{x}));
            break;
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            if (channels == 3) {
                widenRgb(in, row, width);
            } else if (image.kind == PixelKind::Rgba) {
                std::memcpy(row, in, std::size_t{width} * 4);
            } else {
                for (std::uint32_t x = 0; x < width; ++x, in += 4, row += 4) {
                    std::memcpy(row, in, 3);
                    row[3] = 255;
                }
            }
            break;
        }
        return true;
    }

private:
    // What the file's pixels are, as its header and extension area say.
    static PixelKind pixelKind(const TgaHeader& header, int attributesType) {
        const bool alphaUndefined = attributesType == kNoAlpha || attributesType == kUndefinedIgnore ||
                                    attributesType == kUndefinedRetain;
        const bool colourMapped = header.kind() == kColourMapped;
        const unsigned pixelBits = colourMapped ? header.colourMapBits : header.depth;
        const bool alpha = !alphaUndefined && (header.alphaBits() > 0 || attributesType >= kAlpha) &&
                           (pixelBits == 32 || (header.kind() == kGrey && header.depth == 16));
        if (alpha) return PixelKind::Rgba;
        if (header.kind() == kGrey) return PixelKind::Grey;
        return colourMapped && header.colourMapLength <= kPaletteEntries ? PixelKind::Palette : PixelKind::Rgb;
    }

    // Reads what comes before the pixels into `start` (the header, the
    // image ID and the colour map), put as the loader reads it right: a
    // colour map of 15 or 16-bit entries, whose colours it swaps, widened
    // to 24 bits by rounding, and 15-bit pixels, which it refuses, given
    // as the 16-bit ones they are laid out as.
    static bool readStart(std::FILE* file, const TgaHeader& header, std::vector<std::uint8_t>& start) {
        const std::size_t entryBytes = (header.colourMapBits + 7u) / 8u;
        const std::size_t mapBytes = header.colourMapType == 1 ? header.colourMapLength * entryBytes : 0;
        const std::size_t idBytes = start[0];
        start.resize(kHeaderSize + idBytes + mapBytes);
        if (std::fseek(file, static_cast<long>(kHeaderSize), SEEK_SET) != 0 ||
            std::fread(start.data() + kHeaderSize, 1, idBytes + mapBytes, file) != idBytes + mapBytes) {
            return false;
        }
        if (header.kind() == kTrueColour && header.depth == 15) start[16] = 16;
        if (mapBytes == 0 || entryBytes != 2) return true;
        std::vector<std::uint8_t> map;
        map.reserve(header.colourMapLength * 3);
        for (std::size_t at = kHeaderSize + idBytes; at < start.size(); at += 2) {
            const std::uint32_t entry = le16(&start[at]);
            for (const unsigned shift : {0u, 5u, 10u}) map.push_back(to8Bits(entry >> shift & 31u, 5));  // blue first
        }
        start.resize(kHeaderSize + idBytes);
        start.insert(start.end(), map.begin(), map.end());
        start[7] = 24;
        return true;
    }

    // Feeds the loader `start` and the rest of the file, and keeps its pixbuf.
    bool decodeWhole(std::FILE* file, const std::vector<std::uint8_t>& start, const TgaHeader& header,
                     std::string& error) {
        GError* failure = nullptr;
        loader.reset(gdk_pixbuf_loader_new_with_type("tga", &failure));
        if (!loader) return failWith(error, "no TGA loader: " + takeMessage(failure, "gdk-pixbuf has none"));
        if (!gdk_pixbuf_loader_write(loader.get(), start.data(), start.size(), &failure)) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return refused(failure, header, error);
        }
        std::vector<std::uint8_t> block(kBlock);
        bool fed = true;
        while (fed) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file);
            if (std::ferror(file)) {
                gdk_pixbuf_loader_close(loader.get(), nullptr);
                return failWith(error, "cannot read the file");
            }
            if (got > 0 && !gdk_pixbuf_loader_write(loader.get(), block.data(), got, &failure)) {
                gdk_pixbuf_loader_close(loader.get(), nullptr);
                return refused(failure, header, error);
            }
            fed = got == block.size();
        }
        if (!gdk_pixbuf_loader_close(loader.get(), &failure)) return refused(failure, header, error);
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
            static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)) != header.width ||
            static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)) != header.height) {
            return failWith(error, "not a valid TGA file (nothing decoded of its size)");
        }
        channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
        pixbufStride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        pixels = gdk_pixbuf_read_pixels(pixbuf);
        return true;
    }

    // The loader's failure: memory it could not allocate, or the file.
    static bool refused(GError* failure, const TgaHeader& header, std::string& error) {
        if (g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) {
            g_error_free(failure);
            return failWith(error, notEnoughMemory(header.width, header.height));
        }
        return failWith(error, "not a valid TGA file (" + takeMessage(failure, "the file is truncated") + ")");
    }

    // The colours the pixels use, as a palette in the order they first
    // appear; false when they are more than a palette holds (a colour map
    // may repeat a colour, never hold more than its entries).
    bool takePalette() {
        image.palette.assign(3 * kPaletteEntries, 0);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const guchar* in = pixels + pixbufStride * y;
            for (std::uint32_t x = 0; x < image.width; ++x, in += channels) {
                const std::uint32_t key = rgbKey(in);
                if (indices.count(key) != 0) continue;
                if (indices.size() == kPaletteEntries) return false;
                const std::size_t entry = indices.size();
                indices.emplace(key, static_cast<std::uint8_t>(entry));
                image.palette[3 * entry] = in[2];
                image.palette[3 * entry + 1] = in[1];
                image.palette[3 * entry + 2] = in[0];
            }
        }
        image.paletteEntries = static_cast<std::uint32_t>(indices.size());
        return true;
    }

    MemoryHold hold;  // the loader's pixbuf
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader;
    const guchar* pixels = nullptr;
    std::size_t pixbufStride = 0;
    std::size_t channels = 0;
    std::unordered_map<std::uint32_t, std::uint8_t> indices;  // a palette's, by colour
    std::uint32_t next = 0;
};

}  // namespace

bool tgaHeader(const std::uint8_t* head, std::size_t size) {
    if (size < kHeaderSize) return false;
    const TgaHeader header = readHeader(head);
    if (header.colourMapType > 1 || (header.descriptor & 0xc0) != 0) return false;
    if (header.colourMapType == 1 && (header.colourMapLength == 0 || !oneOf(header.colourMapBits, {15, 16, 24, 32}))) {
        return false;
    }
    switch (header.imageType) {
    case kColourMapped:
    case kRleColourMapped:
        return header.colourMapType == 1 && header.depth == 8;
    case kTrueColour:
    case kRleTrueColour:
        return oneOf(header.depth, {15, 16, 24, 32});
    case kGrey:
    case kRleGrey:
        return oneOf(header.depth, {8, 16});
    default:
        return false;
    }
}

std::unique_ptr<ImageDecoder> openTgaDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<TgaDecoder>(file, limits, error);
}
