// BMP, read here from the format's records: every info header (OS/2 1.x
// and 2.x, Windows 3 to 5), 1, 2, 4 and 8-bit indices into a colour table,
// 16 and 32-bit pixels through channel masks of any width, 24-bit BGR, and
// RLE8 and RLE4 with their deltas. Uncompressed rows are read one at a time
// where they lie, bottom-up files from the end through seeks, so only a row
// is held; an RLE file is decoded whole first (its rows come bottom first,
// and only at its end is it known whether skipped pixels leave holes), into
// memory taken from the budget. Alpha comes only from files that have it:
// an alpha mask, or an RLE file whose skipped pixels leave holes.
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder_support.h"
#include "decoders.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kOs2InfoSize = 12;     // BITMAPCOREHEADER
constexpr std::uint32_t kWindowsInfoSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kOs22InfoSize = 64;     // OS/2 2.x, which may stop after 16 bytes or more
constexpr std::uint32_t kV4InfoSize = 108;
constexpr std::uint32_t kV5InfoSize = 124;

// The info header's compression field.
enum BmpCompression : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,  // OS/2 2.x: Huffman 1D
    kBiJpeg = 4,       // OS/2 2.x: RLE24
    kBiPng = 5,
    kBiAlphaBitfields = 6,
};

// A channel mask: where its field lies in a pixel, and its largest value.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t most = 0;

    // False for a mask whose bits are not one run.
    bool set(std::uint32_t bits) {
        mask = bits;
        if (bits == 0) return true;
        shift = static_cast<unsigned>(__builtin_ctz(bits));
        most = bits >> shift;
        return (most & (most + 1)) == 0;
    }
    // The field's value scaled to 8 bits: value * 255 / most, as the readers
    // of 5 and 6-bit fields have always widened them.
    std::uint8_t level(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        if (most == 255) return static_cast<std::uint8_t>(value);
        return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / most);
    }
};

// What the headers say.
struct BmpHeader {
    std::uint32_t pixelsAt = 0;  // the file header's bfOffBits
    std::uint32_t infoSize = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool topDown = false;
    std::uint32_t depth = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t coloursUsed = 0;  // biClrUsed; 0: as many as the depth indexes
    std::uint32_t masks[4] = {};    // red, green, blue, alpha, where the header holds them
    bool hasMasks = false;
    bool hasAlphaMask = false;
};

// BITMAPFILEHEADER: "BM" (2), file size (4), two reserved (2 + 2), bfOffBits
// (4); then the info header's size (4).
void takeFileHeader(const std::uint8_t* bytes, BmpHeader& header) {
    header.pixelsAt = le32(bytes + 10);
    header.infoSize = le32(bytes + 14);
}

// BITMAPCOREHEADER, after its size: width (2), height (2), planes (2), bits
// a pixel (2); sizes unsigned, rows bottom-up.
void takeCoreHeader(const std::uint8_t* info, BmpHeader& header) {
    header.width = le16(info + 4);
    header.height = le16(info + 6);
    header.depth = le16(info + 10);
}

// OS/2's headers: 1.x's, and 2.x's of 16 to 64 bytes, except for the sizes
// of Windows' own headers.
bool isOs2Info(std::uint32_t size) {
    return size < kWindowsInfoSize || (size > 56 && size <= kOs22InfoSize);
}

// BITMAPINFOHEADER and its successors, and OS/2 2.x's header, after its size:
// width (4, signed), height (4, signed: negative for top-down rows), planes
// (2), bits a pixel (2), compression (4), image size (4), resolutions (4 + 4),
// colours used (4), colours important (4); from 52 bytes the red, green and
// blue masks (4 each), from 56 the alpha mask (4). Fields past `size` are 0.
void takeInfoHeader(const std::uint8_t* info, std::uint32_t size, BmpHeader& header) {
    const auto signedWidth = static_cast<std::int32_t>(le32(info + 4));
    const auto signedHeight = static_cast<std::int32_t>(le32(info + 8));
    header.width = signedWidth < 0 ? 0 : static_cast<std::uint64_t>(signedWidth);
    header.topDown = signedHeight < 0;
    header.height = header.topDown ? 0 - static_cast<std::uint64_t>(std::int64_t{signedHeight})
                                   : static_cast<std::uint64_t>(signedHeight);
    header.depth = le16(info + 14);
    header.compression = le32(info + 16);
    header.coloursUsed = le32(info + 32);
    if (isOs2Info(size)) return;
    for (std::uint32_t i = 0; i < 4 && 40 + 4 * (i + 1) <= size; ++i) header.masks[i] = le32(info + 40 + 4 * i);
    header.hasMasks = size >= 52;
    header.hasAlphaMask = size >= 56;
}

bool knownInfoSize(std::uint32_t size) {
    return size == kOs2InfoSize || (size >= 16 && size <= kOs22InfoSize && size % 4 == 0) || size == kV4InfoSize ||
           size == kV5InfoSize;
}

// The file's size; 0 when it cannot be told. A BMP is always read from a
// file that seeks: a stream is kept in a temporary file first.
std::uint64_t fileSize(std::FILE* file) {
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file);
    return fseeko(file, here, SEEK_SET) == 0 && end >= 0 ? static_cast<std::uint64_t>(end) : 0;
}

bool invalid(std::string& error, const char* why) {
    return failWith(error, std::string("not a valid BMP file (") + why + ")");
}

class BmpDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        input = file;
        std::uint8_t head[kFileHeaderSize + 4];
        if (std::fread(head, 1, sizeof head, file) != sizeof head) return invalid(error, "no header it knows");
        takeFileHeader(head, header);
        if (!knownInfoSize(header.infoSize)) return invalid(error, "no header it knows");
        std::uint8_t info[kV5InfoSize];
        if (std::fread(info + 4, 1, header.infoSize - 4, file) != header.infoSize - 4) {
            return invalid(error, "no header it knows");
        }
        std::memset(info + header.infoSize, 0, sizeof info - header.infoSize);
        if (header.infoSize == kOs2InfoSize) {
            takeCoreHeader(info, header);
        } else {
            takeInfoHeader(info, header.infoSize, header);
        }
        const bool os2 = isOs2Info(header.infoSize);
        if (!withinSideLimit(header.width, header.height, limits, error)) return false;
        image = describeImage(PixelKind::Rgb, static_cast<std::uint32_t>(header.width),
                              static_cast<std::uint32_t>(header.height));
        if (!checkLayout(os2, error) || !readMasks(file, error) || !readColourTable(file, error)) return false;

        const std::uint64_t size = fileSize(file);
        if (header.pixelsAt > size) return invalid(error, "its pixels start past its end");
        stride = (header.width * header.depth + 31) / 32 * 4;
        if (rle) return decodeRle(limits, error);
        // The last row in the file may lack its padding.
        pixelBytes = static_cast<std::size_t>((header.width * header.depth + 7) / 8);
        if (size - header.pixelsAt < stride * (header.height - 1) + pixelBytes) {
            return failWith(error, "the file is truncated");
        }
        stored.resize(static_cast<std::size_t>(stride));
        if (fseeko(file, static_cast<off_t>(header.pixelsAt), SEEK_SET) != 0) {
            return failWith(error, "cannot read the file");
        }
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        const std::uint32_t y = nextRow;
        if (y >= image.height) return fail("no more rows");
        ++nextRow;
        if (rle) {
            placeRle(held.row(y), row);
            return true;
        }
        if (!header.topDown) {
            const std::uint64_t at = header.pixelsAt + stride * (image.height - 1 - y);
            if (fseeko(input, static_cast<off_t>(at), SEEK_SET) != 0) return fail("cannot read the file");
        }
        // Only the last row in the file may lack its padding; open saw the rest there.
        if (std::fread(stored.data(), 1, stored.size(), input) < pixelBytes) {
            return fail(std::ferror(input) ? "cannot read the file" : "the file is truncated");
        }
        place(stored.data(), row);
        return true;
    }

private:
    // Whether the depth and compression go together; sets what the rows hold.
    bool checkLayout(bool os2, std::string& error) {
        const std::uint32_t depth = header.depth;
        const bool indexed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        if (!indexed && depth != 16 && depth != 24 && depth != 32) {
            return failWith(error, "a BMP file of " + std::to_string(depth) + " bits a pixel, which this program does not read");
        }
        switch (header.compression) {
            case kBiRgb:
                if (depth == 16) setMasks(0x7c00, 0x03e0, 0x001f, 0);
                if (depth == 32) setMasks(0xff0000, 0xff00, 0xff, 0);
                return true;
            case kBiRle8:
            case kBiRle4:
                rle = true;
                if (depth != (header.compression == kBiRle8 ? 8u : 4u)) return invalid(error, "RLE of another depth");
                return true;
            case kBiBitfields:
            case kBiAlphaBitfields:
                if (!os2) {
                    if (depth != 16 && depth != 32) return invalid(error, "channel masks on pixels of another depth");
                    bitfields = true;
                    return true;
                }
                break;
            default:
                break;
        }
        const char* name = os2 && header.compression == kBiBitfields ? "Huffman 1D"
                           : os2 && header.compression == kBiJpeg    ? "RLE24"
                           : header.compression == kBiJpeg           ? "JPEG"
                           : header.compression == kBiPng            ? "PNG"
                                                                     : nullptr;
        if (name == nullptr) return invalid(error, "an unknown compression");
        return failWith(error, std::string("a BMP file of ") + name + " compression, which this program does not read");
    }

    void setMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha) {
        channels[0].set(red);
        channels[1].set(green);
        channels[2].set(blue);
        channels[3].set(alpha);
    }

    // The channel masks: in the header from 52 bytes on, else the three (or
    // four, for BI_ALPHABITFIELDS) after a 40-byte header.
    bool readMasks(std::FILE* file, std::string& error) {
        if (!bitfields) return true;
        std::uint32_t* masks = header.masks;
        const bool withAlpha = header.hasAlphaMask || header.compression == kBiAlphaBitfields;
        if (!header.hasMasks) {
            std::uint8_t bytes[16];
            const std::size_t count = header.compression == kBiAlphaBitfields ? 16 : 12;
            if (std::fread(bytes, 1, count, file) != count) return failWith(error, "the file is truncated");
            for (std::size_t i = 0; i < count / 4; ++i) masks[i] = le32(bytes + 4 * i);
        }
        // An alpha mask past a 16-bit pixel is a later header's default.
        const std::uint32_t widest = header.depth == 16 ? 0xffffu : 0xffffffffu;
        masks[3] = withAlpha ? masks[3] & widest : 0;
        for (int i = 0; i < 4; ++i) {
            if ((masks[i] & ~widest) != 0 || !channels[i].set(masks[i])) {
                return invalid(error, "a channel mask that is not one run of bits within the pixel");
            }
        }
        if (channels[3].mask != 0) image.kind = PixelKind::Rgba;
        return true;
    }

    // The colour table, after the headers and masks and before the pixels:
    // as many entries as the header says (all that the depth indexes when it
    // says 0), of three bytes after OS/2 1.x's header and four after the
    // others, blue first; no more than fit before the pixels. Indices past
    // it are black.
    bool readColourTable(std::FILE* file, std::string& error) {
        const off_t tableAt = ftello(file);
        if (tableAt < 0) return failWith(error, "cannot read the file");
        if (header.pixelsAt < static_cast<std::uint64_t>(tableAt)) return invalid(error, "its pixels start inside its headers");
        if (header.depth > 8) return true;
        const std::uint32_t entrySize = header.infoSize == kOs2InfoSize ? 3 : 4;
        std::uint32_t count = 1u << header.depth;
        if (header.coloursUsed != 0 && header.coloursUsed < count) count = header.coloursUsed;
        const std::uint64_t room = (header.pixelsAt - static_cast<std::uint64_t>(tableAt)) / entrySize;
        if (room < count) count = static_cast<std::uint32_t>(room);
        std::uint8_t bytes[256 * 4];
        if (std::fread(bytes, 1, std::size_t{count} * entrySize, file) != std::size_t{count} * entrySize) {
            return failWith(error, "the file is truncated");
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c) table[i][c] = bytes[i * entrySize + 2 - static_cast<unsigned>(c)];
        }
        return true;
    }

    // A stored row into the row of the description.
    void place(const std::uint8_t* in, std::uint8_t* row) const {
        const std::uint32_t width = image.width;
        switch (header.depth) {
            case 1:
            case 2:
            case 4:
            case 8:
                for (std::uint32_t x = 0; x < width; ++x, row += 4) {
                    const unsigned index = header.depth == 8 ? in[x] : packedSample(in, x, header.depth);
                    std::memcpy(row, table[index], 3);
                    row[3] = 255;
                }
                break;
            case 24:
                for (std::uint32_t x = 0; x < width; ++x, in += 3, row += 4) {
                    row[0] = in[2];
                    row[1] = in[1];
                    row[2] = in[0];
                    row[3] = 255;
                }
                break;
            default: {
                const bool wide = header.depth == 32;
                for (std::uint32_t x = 0; x < width; ++x, row += 4) {
                    const std::uint32_t pixel = wide ? le32(in + 4 * std::size_t{x}) : le16(in + 2 * std::size_t{x});
                    for (int c = 0; c < 3; ++c) row[c] = channels[c].level(pixel);
                    row[3] = channels[3].mask != 0 ? channels[3].level(pixel) : 255;
                }
                break;
            }
        }
    }

    // An RLE row as held (indices, then whether each pixel was written).
    void placeRle(const std::uint8_t* in, std::uint8_t* row) const {
        const std::uint32_t width = image.width;
        for (std::uint32_t x = 0; x < width; ++x, row += 4) {
            std::memcpy(row, table[in[x]], 3);
            row[3] = in[width + x];
            if (row[3] == 0) row[0] = row[1] = row[2] = 0;
        }
    }

    // Decodes the RLE data into `held`, a row of indices and a row of
    // opacities for each image row; what the data skips (deltas, ends of
    // lines and of the bitmap) is left transparent. Runs past a row's end
    // are clipped to it.
    bool decodeRle(const DecodeLimits& limits, std::string& error) {
        if (!held.hold(std::size_t{image.width} * 2, image.width, image.height, limits, error)) return false;
        if (fseeko(input, static_cast<off_t>(header.pixelsAt), SEEK_SET) != 0) return failWith(error, "cannot read the file");
        const bool four = header.compression == kBiRle4;
        std::uint64_t x = 0;
        std::uint32_t line = 0;  // in the file's order
        bool holes = false;
        // Leaves transparent the rest of the file's rows up to `toLine`, and
        // that row up to `toX`.
        auto skipTo = [&](std::uint32_t toLine, std::uint64_t toX) {
            while (line < image.height && (line < toLine || x < toX)) {
                const std::uint64_t end = line < toLine ? image.width : toX;
                const std::uint64_t filled = end < image.width ? end : image.width;
                if (x < filled) {
                    std::uint8_t* at = rowOfLine(line);
                    const auto count = static_cast<std::size_t>(filled - x);
                    std::memset(at + x, 0, count);
                    std::memset(at + image.width + x, 0, count);
                    holes = true;
                }
                x = end;
                if (line < toLine) {
                    ++line;
                    x = 0;
                }
            }
        };
        auto put = [&](unsigned index) {
            if (line < image.height && x < image.width) {
                std::uint8_t* at = rowOfLine(line);
                at[x] = static_cast<std::uint8_t>(index);
                at[image.width + x] = 255;
            }
            ++x;
        };
        while (line < image.height) {
            const int count = std::getc(input);
            const int value = std::getc(input);
            if (value == EOF) break;
            if (count > 0) {
                const auto index = static_cast<unsigned>(value);
                for (int i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? index >> 4 : index & 15) : index);
                continue;
            }
            if (value == 0) {  // end of line
                skipTo(line + 1, 0);
                continue;
            }
            if (value == 1) {  // end of bitmap
                skipTo(image.height, 0);
                break;
            }
            if (value == 2) {  // delta: right and onward in the file's rows
                const int right = std::getc(input);
                const int up = std::getc(input);
                if (up == EOF) break;
                const std::uint64_t toX = x + static_cast<unsigned>(right);
                skipTo(line + static_cast<unsigned>(up), up == 0 ? toX : 0);
                if (up != 0) skipTo(line, toX);
                continue;
            }
            // Absolute: `value` indices, in bytes padded to 16 bits.
            const int bytes = four ? (value + 1) / 2 : value;
            int last = 0;
            for (int i = 0; i < value; ++i) {
                if (!four || i % 2 == 0) last = std::getc(input);
                if (last == EOF) break;
                put(four ? (i % 2 == 0 ? static_cast<unsigned>(last) >> 4 : static_cast<unsigned>(last) & 15)
                         : static_cast<unsigned>(last));
            }
            if (last == EOF || (bytes % 2 == 1 && std::getc(input) == EOF)) break;
        }
        if (std::ferror(input)) return failWith(error, "cannot read the file");
        // Data that ends before the last row is filled is cut short, unless
        // only the end-of-bitmap mark is missing.
        if (line < image.height && !(line + 1 == image.height && x >= image.width)) {
            return failWith(error, "the file is truncated");
        }
        if (holes) image.kind = PixelKind::Rgba;
        return true;
    }

    std::uint8_t* rowOfLine(std::uint32_t line) {
        return held.row(header.topDown ? line : image.height - 1 - line);
    }

    std::FILE* input = nullptr;
    BmpHeader header;
    bool rle = false;
    bool bitfields = false;
    Channel channels[4];
    std::uint8_t table[256][3] = {};  // red, green, blue; black past the file's table
    std::uint64_t stride = 0;         // a stored row's bytes, padded to 32 bits
    std::vector<std::uint8_t> stored;
    std::size_t pixelBytes = 0;  // of a stored row, without its padding
    HeldPixels held;  // an RLE file's rows
    std::uint32_t nextRow = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<BmpDecoder>(file, limits, error);
}
