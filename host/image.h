// Images as the writer takes their rows: what a decoder describes, and an
// image held whole in memory (a postage stamp, or a format that must be
// decoded at once).
#ifndef TGAWR_HOST_IMAGE_H
#define TGAWR_HOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <ovra/ovra_property_tags.h>

enum class PixelKind {
    Grey,     // one byte a pixel
    Palette,  // one index byte a pixel, with a 256-entry colour table
    Rgb,      // four bytes a pixel: red, green, blue and an unused byte
    Rgba,     // four bytes a pixel: red, green, blue, alpha
};

// What the file says of its colours, as the decoder found it; the rows
// themselves are as stored. With none of it, the image is taken as sRGB.
struct ColourDescription {
    // An embedded ICC profile (PNG iCCP, JPEG APP2, TIFF tag 34675, WebP
    // ICCP, HEIF/AVIF colr prof, JPEG XL), as its bytes; empty for none.
    std::vector<std::uint8_t> iccProfile;
    // Colour coded as ITU-T H.273 numbers (PNG cICP, HEIF/AVIF nclx, JPEG
    // XL's colour encoding); meaningful when `coded` is set.
    bool coded = false;
    std::uint8_t primaries = 2;       // 1: BT.709 / sRGB, 12: Display P3, 9: BT.2020; 2: unspecified
    std::uint8_t transfer = 2;        // 13: sRGB, 1: BT.709, 16: PQ, 18: HLG; 2: unspecified
    std::uint8_t matrix = 2;          // 0: identity (RGB), 1: BT.709, 6: BT.601; 2: unspecified
    bool fullRange = true;
    // PNG's sRGB chunk: the file declares itself sRGB.
    bool srgb = false;
    // The rows of an Rgb image hold CMYK inks (cyan, magenta, yellow, black;
    // 0 no ink) for iccProfile, a CMYK profile, to turn to RGB: a decoder
    // hands them out so only for such a profile, and the colour stage
    // (colour_decoder.h) always turns them to RGB.
    bool inks = false;
};

struct ImageDescription {
    PixelKind kind = PixelKind::Rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 256 entries of blue, green, red, the order a Targa colour map holds,
    // and how many of them the file defines.
    std::vector<std::uint8_t> palette;
    std::uint32_t paletteEntries = 0;
    // What alpha means in the rows, as TIFF's ExtraSamples says it.
    std::uint32_t alphaMeaning = kExtraSamplesUnassociatedAlpha;
    // How the stored rows are turned to show the image upright, as TIFF's
    // Orientation and EXIF's orientation tag say it: 1 top-left (as stored)
    // to 8. Decoders report it; the rows they give are always as stored.
    std::uint8_t orientation = 1;
    ColourDescription colour;

    std::size_t bytesPerPixel() const {
        return kind == PixelKind::Grey || kind == PixelKind::Palette ? 1 : 4;
    }
    std::size_t rowSize() const { return bytesPerPixel() * width; }
};

struct Image : ImageDescription {
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + rowSize() * y; }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + rowSize() * y; }
};

// A description of the given kind and size, with a zeroed colour table for
// a palette.
ImageDescription describeImage(PixelKind kind, std::uint32_t width, std::uint32_t height);
// An image of that description, its pixels zeroed; throws
// ImageMemoryShortage when they do not fit in memory.
Image makeImage(const ImageDescription& description);

// What a job reports when an image's pixels cannot be allocated.
struct ImageMemoryShortage : std::bad_alloc {
    ImageMemoryShortage(std::uint64_t w, std::uint64_t h) : width(w), height(h) {}
    std::uint64_t width;
    std::uint64_t height;
};

// The error of an image that memory cannot hold, for a library's failed
// allocation as much as for our own.
std::string notEnoughMemory(std::uint64_t width, std::uint64_t height);

const char* kindName(PixelKind kind);

#endif
