/*
 * Turns rows of one pixel kind into another and adjusts colour to a different alpha meaning.
 * outputDescription() settles what the result looks like, and the other functions work from that
 * pair of descriptions. rowsPassUnchanged() and transformRow() ask the same two alpha tests, so a
 * caller that skips the transform gets the same bytes as one that runs it. In transformRow() the
 * kind is changed first and alpha is then applied in place to the output row.
 */
#include "row_transform.h"

#include <cstring>

void pixelRgba(const ImageDescription& image, const std::uint8_t* row, std::uint32_t x, std::uint8_t rgba[4]) {
    switch (image.kind) {
        case PixelKind::Grey:
            rgba[0] = rgba[1] = rgba[2] = row[x];
            rgba[3] = 255;
            return;
        case PixelKind::Palette: {
            // Palette entries are three bytes with blue first, so they are swapped here. The
            // palette must reach the entry that the row's byte names.
            const std::uint8_t* entry = &image.palette[std::size_t{row[x]} * 3];
            rgba[0] = entry[2];
            rgba[1] = entry[1];
            rgba[2] = entry[0];
            rgba[3] = 255;
            return;
        }
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            // Both kinds take four bytes a pixel in a row; the fourth byte of an Rgb pixel carries
            // no alpha and is replaced by 255.
            std::memcpy(rgba, row + 4 * std::size_t{x}, 4);
            if (image.kind == PixelKind::Rgb) rgba[3] = 255;
            return;
    }
}

namespace {

// The weights add up to 1000, so white stays 255, and the 500 rounds to nearest: 200, 100, 50
// gives 124700 / 1000 = 124.
std::uint8_t greyOf(const std::uint8_t rgba[4]) {
    return static_cast<std::uint8_t>((299u * rgba[0] + 587u * rgba[1] + 114u * rgba[2] + 500u) / 1000u);
}

// Alpha 255 leaves the colour as it is and alpha 0 makes it black. A sample of 200 at alpha 128
// becomes 25727 / 255 = 100.
void premultiply(std::uint8_t* pixel) {
    const unsigned alpha = pixel[3];
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((pixel[c] * alpha + 127u) / 255u);
}

// Not an exact inverse of premultiply(): 100 at alpha 128 gives 25564 / 128 = 199, where 200 went
// in. A sample larger than its alpha would pass 255 and is held there; alpha 0 has no colour to
// recover and gives black.
void unpremultiply(std::uint8_t* pixel) {
    const unsigned alpha = pixel[3];
    for (int c = 0; c < 3; ++c) {
        const unsigned colour = alpha == 0 ? 0 : (pixel[c] * 255u + alpha / 2) / alpha;
        pixel[c] = static_cast<std::uint8_t>(colour > 255 ? 255 : colour);
    }
}

}  // namespace

ImageDescription outputDescription(const ImageDescription& source, KindChoice choice,
                                   const std::uint32_t* alphaMeaning) {
    ImageDescription output = source;
    if (choice == KindChoice::Grey) output.kind = PixelKind::Grey;
    // Rgba is left alone here, which is how true colour keeps its alpha.
    if (choice == KindChoice::TrueColour && (source.kind == PixelKind::Grey || source.kind == PixelKind::Palette)) {
        output.kind = PixelKind::Rgb;
    }
    if (output.kind != PixelKind::Palette) {
        output.palette.clear();
        output.paletteEntries = 0;
    }
    if (alphaMeaning != nullptr) output.alphaMeaning = *alphaMeaning;
    return output;
}

namespace {

// Colour multiplied by alpha, or divided by it, where the file is to say the
// other meaning; unspecified leaves the samples as they came.
bool toAssociated(const ImageDescription& source, const ImageDescription& output) {
    return output.kind == PixelKind::Rgba && source.kind == PixelKind::Rgba &&
           output.alphaMeaning == kExtraSamplesAssociatedAlpha && source.alphaMeaning != kExtraSamplesAssociatedAlpha;
}

bool toUnassociated(const ImageDescription& source, const ImageDescription& output) {
    // Divides only when the source says its colour is multiplied already, whereas toAssociated()
    // multiplies for every other source meaning, unspecified included.
    return output.kind == PixelKind::Rgba && source.kind == PixelKind::Rgba &&
           output.alphaMeaning == kExtraSamplesUnassociatedAlpha && source.alphaMeaning == kExtraSamplesAssociatedAlpha;
}

}  // namespace

bool rowsPassUnchanged(const ImageDescription& source, const ImageDescription& output) {
    return source.kind == output.kind && !toAssociated(source, output) && !toUnassociated(source, output);
}

void transformRow(const ImageDescription& source, const ImageDescription& output, const std::uint8_t* in,
                  std::uint8_t* out) {
    if (source.kind == output.kind) {
        std::memcpy(out, in, source.rowSize());
    } else if (output.kind == PixelKind::Grey) {
        for (std::uint32_t x = 0; x < source.width; ++x) {
            std::uint8_t rgba[4] = {};
            pixelRgba(source, in, x, rgba);
            out[x] = greyOf(rgba);
        }
    } else {
        for (std::uint32_t x = 0; x < source.width; ++x) pixelRgba(source, in, x, out + 4 * std::size_t{x});
    }
    const bool multiply = toAssociated(source, output);
    // Both tests require Rgba on either side, so the loop below meets only four-byte pixels that
    // were copied whole above.
    if (!multiply && !toUnassociated(source, output)) return;
    for (std::uint32_t x = 0; x < source.width; ++x) {
        std::uint8_t* pixel = out + 4 * std::size_t{x};
        if (multiply) {
            premultiply(pixel);
        } else {
            unpremultiply(pixel);
        }
    }
}
