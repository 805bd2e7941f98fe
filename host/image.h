// An image in memory, held the way the writer takes its rows.
#ifndef TGAWR_HOST_IMAGE_H
#define TGAWR_HOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PixelKind {
    Grey,     // one byte a pixel
    Palette,  // one index byte a pixel, with a 256-entry colour table
    Rgb,      // four bytes a pixel: red, green, blue and an unused byte
    Rgba,     // four bytes a pixel: red, green, blue, alpha
};

struct Image {
    PixelKind kind = PixelKind::Rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    // 256 entries of blue, green, red, the order a Targa colour map holds.
    std::vector<std::uint8_t> palette;

    std::size_t bytesPerPixel() const {
        return kind == PixelKind::Grey || kind == PixelKind::Palette ? 1 : 4;
    }
    std::size_t rowSize() const { return bytesPerPixel() * width; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + rowSize() * y; }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + rowSize() * y; }
};

// Allocates the pixels of an image of the given kind and size.
Image makeImage(PixelKind kind, std::uint32_t width, std::uint32_t height);

const char* kindName(PixelKind kind);

#endif
