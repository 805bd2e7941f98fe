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

#include "ovra_property_tags.h"

enum class PixelKind {
    Grey,     // one byte a pixel
    Palette,  // one index byte a pixel, with a 256-entry colour table
    Rgb,      // four bytes a pixel: red, green, blue and an unused byte
    Rgba,     // four bytes a pixel: red, green, blue, alpha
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
