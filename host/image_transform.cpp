/*
 * Converts decoded images in memory: to grey, to four-byte colour, to premultiplied alpha, and to
 * a smaller size. The two colour conversions read through pixelRgba, which hides the differences
 * between pixel kinds, and return a copy when the kind already suits. premultiplyAlpha alone
 * changes its argument in place, while shrinkToFit copies whole pixels and so keeps the kind.
 */
#include "image_transform.h"

namespace {

// The red, green, blue and alpha of pixel x of row y, whatever the kind.
void pixelRgba(const Image& image, std::uint32_t x, std::uint32_t y, std::uint8_t rgba[4]) {
    const std::uint8_t* p = image.row(y) + image.bytesPerPixel() * x;
    switch (image.kind) {
        case PixelKind::Grey:
            rgba[0] = rgba[1] = rgba[2] = p[0];
            rgba[3] = 255;
            return;
        case PixelKind::Palette: {
            // Palette entries are stored blue, green, red, hence the reversed order below.
            const std::uint8_t* entry = &image.palette[std::size_t{p[0]} * 3];
            rgba[0] = entry[2];
            rgba[1] = entry[1];
            rgba[2] = entry[0];
            rgba[3] = 255;
            return;
        }
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            rgba[0] = p[0];
            rgba[1] = p[1];
            rgba[2] = p[2];
            rgba[3] = image.kind == PixelKind::Rgba ? p[3] : 255;
            return;
    }
}

bool hasAlpha(const Image& image) { return image.kind == PixelKind::Rgba; }

}  // namespace

Image toGrey(const Image& image) {
    if (image.kind == PixelKind::Grey) return image;
    Image grey = makeImage(PixelKind::Grey, image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* out = grey.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t c[4] = {};
            pixelRgba(image, x, y, c);
            // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, and pure
            // red gives (76245 + 500) / 1000 = 76.
            out[x] = static_cast<std::uint8_t>((299u * c[0] + 587u * c[1] + 114u * c[2] + 500u) / 1000u);
        }
    }
    return grey;
}

Image toTrueColour(const Image& image) {
    if (image.kind == PixelKind::Rgb || image.kind == PixelKind::Rgba) return image;
    Image colour = makeImage(hasAlpha(image) ? PixelKind::Rgba : PixelKind::Rgb, image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* out = colour.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) pixelRgba(image, x, y, out + 4 * x);
    }
    return colour;
}

// Not to be applied twice to an image, as the colours would be scaled by alpha again.
void premultiplyAlpha(Image& image) {
    if (!hasAlpha(image)) return;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const unsigned alpha = image.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255
            // leaves a colour unchanged and alpha 0 makes it 0.
            image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127u) / 255u);
        }
    }
}

Image shrinkToFit(const Image& image, std::uint32_t maxSide) {
    std::uint32_t width = image.width;
    std::uint32_t height = image.height;
    if (width > maxSide || height > maxSide) {
        const std::uint64_t w = image.width;
        const std::uint64_t h = image.height;
        if (w >= h) {
            width = maxSide;
            // The shorter side keeps the proportion, rounded: 4000 x 3000 with maxSide 64 gives 64
            // x 48. The products are 64-bit so they cannot wrap.
            height = static_cast<std::uint32_t>((h * maxSide + w / 2) / w);
        } else {
            height = maxSide;
            width = static_cast<std::uint32_t>((w * maxSide + h / 2) / h);
        }
        // A very thin image can round to nothing: 1000 x 2 at 64 gives height 0, raised to 1.
        if (width == 0) width = 1;
        if (height == 0) height = 1;
    }
    Image small = makeImage(image.kind, width, height);
    small.palette = image.palette;
    const std::size_t pixelSize = image.bytesPerPixel();
    for (std::uint32_t y = 0; y < height; ++y) {
        // Takes the source row under the centre of the output row. From 3000 rows to 48, row 0
        // reads row 31 and row 47 reads 2968; at unchanged size each row reads itself.
        const auto sourceY = static_cast<std::uint32_t>((2ull * y + 1) * image.height / (2ull * height));
        const std::uint8_t* in = image.row(sourceY);
        std::uint8_t* out = small.row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto sourceX = static_cast<std::size_t>((2ull * x + 1) * image.width / (2ull * width));
            // Pixels are copied, not blended, because averaging palette indices would give
            // unrelated colours.
            for (std::size_t b = 0; b < pixelSize; ++b) out[x * pixelSize + b] = in[sourceX * pixelSize + b];
        }
    }
    return small;
}
