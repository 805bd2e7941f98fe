#include "postage_stamp.h"

#include <algorithm>

#include "row_transform.h"

namespace {

// Integer rounding of a sum over a count.
std::uint8_t average(std::uint64_t sum, std::uint64_t count) {
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

}  // namespace

PostageStamp::PostageStamp(const ImageDescription& image, std::uint32_t maxSide) : source(image) {
    std::uint32_t width = image.width;
    std::uint32_t height = image.height;
    if (width > maxSide || height > maxSide) {
        const std::uint64_t w = image.width;
        const std::uint64_t h = image.height;
        if (w >= h) {
            width = maxSide;
            height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (h * maxSide + w / 2) / w));
        } else {
            height = maxSide;
            width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (w * maxSide + h / 2) / h));
        }
    }
    ImageDescription description = image;
    description.width = width;
    description.height = height;
    stamp = makeImage(description);
    columnOf.resize(image.width);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        columnOf[x] = static_cast<std::uint32_t>(std::uint64_t{x} * width / image.width);
    }
    sums.assign(width, Sums{});
}

void PostageStamp::addRow(const std::uint8_t* row) {
    if (sourceRow >= source.height) return;
    for (std::uint32_t x = 0; x < source.width; ++x) {
        Sums& s = sums[columnOf[x]];
        std::uint8_t rgba[4] = {};
        pixelRgba(source, row, x, rgba);
        ++s.count;
        s.alpha += rgba[3];
        for (int c = 0; c < 3; ++c) {
            s.colour[c] += rgba[c];
            s.weightedColour[c] += std::uint64_t{rgba[c]} * rgba[3];
        }
    }
    ++sourceRow;
    // The source rows of stamp row y are those whose y * height / H is y.
    const auto stampRowOf = [&](std::uint32_t y) {
        return static_cast<std::uint32_t>(std::uint64_t{y} * stamp.height / source.height);
    };
    if (sourceRow == source.height || stampRowOf(sourceRow) != stampRow) {
        emitRow(stampRow++);
        sums.assign(stamp.width, Sums{});
    }
}

void PostageStamp::emitRow(std::uint32_t y) {
    std::uint8_t* out = stamp.row(y);
    // Straight alpha weights each colour by its alpha; associated colour is
    // already weighted, and averages as it is.
    const bool weighted = source.kind == PixelKind::Rgba && source.alphaMeaning != kExtraSamplesAssociatedAlpha;
    for (std::uint32_t x = 0; x < stamp.width; ++x) {
        const Sums& s = sums[x];
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            rgb[c] = weighted && s.alpha != 0 ? average(s.weightedColour[c], s.alpha) : average(s.colour[c], s.count);
        }
        switch (stamp.kind) {
            case PixelKind::Grey:
                out[x] = rgb[0];
                break;
            case PixelKind::Palette:
                out[x] = nearestEntry(rgb);
                break;
            default:
                std::copy_n(rgb, 3, out + 4 * std::size_t{x});
                out[4 * std::size_t{x} + 3] = stamp.kind == PixelKind::Rgba ? average(s.alpha, s.count) : 255;
                break;
        }
    }
}

// The palette entry closest to the colour (squared distance, the first of
// equals), among those the file defines.
std::uint8_t PostageStamp::nearestEntry(const std::uint8_t rgb[3]) const {
    const std::uint32_t entries = std::max<std::uint32_t>(1, std::min<std::uint32_t>(source.paletteEntries, 256));
    std::uint32_t best = 0;
    std::uint32_t bestDistance = ~0u;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = &source.palette[i * 3];  // blue, green, red
        std::uint32_t distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int difference = int{entry[2 - c]} - int{rgb[c]};
            distance += static_cast<std::uint32_t>(difference * difference);
        }
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}
