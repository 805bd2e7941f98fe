#include "image.h"

Image makeImage(PixelKind kind, std::uint32_t width, std::uint32_t height) {
    Image image;
    image.kind = kind;
    image.width = width;
    image.height = height;
    image.pixels.assign(image.rowSize() * height, 0);
    if (kind == PixelKind::Palette) image.palette.assign(256 * 3, 0);
    return image;
}

const char* kindName(PixelKind kind) {
    switch (kind) {
        case PixelKind::Grey:
            return "8-bit grey";
        case PixelKind::Palette:
            return "8-bit colour-mapped";
        case PixelKind::Rgb:
            return "24-bit true colour";
        case PixelKind::Rgba:
            return "32-bit true colour with alpha";
    }
    return "unknown";
}
