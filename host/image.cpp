/*
 * Builds image descriptions and zeroed pixel buffers, and words the messages about them. makeImage
 * sizes its buffer from a finished description, so kind, width and height must be set first; a
 * failed allocation leaves it as an exception carrying the image's dimensions.
 */
#include "image.h"

ImageDescription describeImage(PixelKind kind, std::uint32_t width, std::uint32_t height) {
    ImageDescription description;
    description.kind = kind;
    description.width = width;
    description.height = height;
    if (kind == PixelKind::Palette) description.palette.assign(256 * 3, 0);
    return description;
}

Image makeImage(const ImageDescription& description) {
    Image image;
    // Assigns only the base part, palette and colour data included; rowSize() below depends on the
    // kind and width copied here.
    static_cast<ImageDescription&>(image) = description;
    try {
        image.pixels.assign(image.rowSize() * image.height, 0);
    } catch (const std::bad_alloc&) {
        throw ImageMemoryShortage(image.width, image.height);
    }
    return image;
}

std::string notEnoughMemory(std::uint64_t width, std::uint64_t height) {
    return "not enough memory to decode a " + std::to_string(width) + " x " + std::to_string(height) + " image";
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
