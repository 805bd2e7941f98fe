#include "postage_stamp.h"

#include <algorithm>
#include <cstring>

namespace {

// Integer rounding of a sum over a count.
std::uint8_t average(std::uint64_t sum, std::uint64_t count) {
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// The stamp's size: the longer side `maxSide`, the other in proportion.
void stampSize(const ImageDescription& image, std::uint32_t maxSide, std::uint32_t& width, std::uint32_t& height) {
    width = image.width;
    height = image.height;
    if (width <= maxSide && height <= maxSide) return;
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

// How many sums each stamp pixel gathers for a kind of pixel: grey; red,
// green and blue (of a palette's entries too); those and alpha; and, for
// straight alpha, colour multiplied by alpha as well.
unsigned channelsOf(PixelKind kind, bool weighted) {
    switch (kind) {
        case PixelKind::Grey:
            return 1;
        case PixelKind::Palette:
        case PixelKind::Rgb:
            return 3;
        case PixelKind::Rgba:
            return weighted ? 7 : 4;
    }
    return 0;
}

// Pixel x of a row added into sums, one kind each, in the order above. A
// source row gives at most 65535 pixels of at most 255 x 255 to one stamp
// pixel, so 32-bit sums hold any row.
struct GreyPixel {
    static constexpr unsigned kChannels = 1;
    const std::uint8_t* row;
    void add(std::uint32_t x, std::uint32_t* sums) const { sums[0] += row[x]; }
};

struct PalettePixel {
    static constexpr unsigned kChannels = 3;
    const std::uint8_t* row;
    const std::uint8_t* rgb;
    void add(std::uint32_t x, std::uint32_t* sums) const {
        const std::uint8_t* entry = rgb + 3 * std::size_t{row[x]};
        sums[0] += entry[0];
        sums[1] += entry[1];
        sums[2] += entry[2];
    }
};

struct RgbPixel {
    static constexpr unsigned kChannels = 3;
    const std::uint8_t* row;
    void add(std::uint32_t x, std::uint32_t* sums) const {
        const std::uint8_t* p = row + 4 * std::size_t{x};
        sums[0] += p[0];
        sums[1] += p[1];
        sums[2] += p[2];
    }
};

struct RgbaPixel {
    static constexpr unsigned kChannels = 4;
    const std::uint8_t* row;
    void add(std::uint32_t x, std::uint32_t* sums) const {
        RgbPixel{row}.add(x, sums);
        sums[3] += row[4 * std::size_t{x} + 3];
    }
};

struct StraightRgbaPixel {
    static constexpr unsigned kChannels = 7;
    const std::uint8_t* row;
    void add(std::uint32_t x, std::uint32_t* sums) const {
        RgbaPixel{row}.add(x, sums);
        const std::uint8_t* p = row + 4 * std::size_t{x};
        const std::uint32_t alpha = p[3];
        sums[4] += p[0] * alpha;
        sums[5] += p[1] * alpha;
        sums[6] += p[2] * alpha;
    }
};

}  // namespace

void PostageStamp::Axis::build(std::uint32_t sourceSize, std::uint32_t stampSize) {
    stampOf.resize(sourceSize);
    first.resize(sourceSize);
    end.assign(stampSize, 0);
    total.assign(stampSize, 0);
    // Shorter than twice the stamp: in units of 1/stampSize of a source
    // pixel, stamp pixel j spans [j * sourceSize, (j + 1) * sourceSize) and
    // source pixel i spans [i * stampSize, (i + 1) * stampSize).
    split = sourceSize > stampSize && sourceSize < 2 * std::uint64_t{stampSize};
    whole = split ? stampSize : 1;
    for (std::uint32_t i = 0; i < sourceSize; ++i) {
        const auto j = static_cast<std::uint32_t>(std::uint64_t{i} * stampSize / sourceSize);
        stampOf[i] = j;
        first[i] = split ? static_cast<std::uint32_t>(std::min(std::uint64_t{j + 1} * sourceSize,
                                                               std::uint64_t{i + 1} * stampSize) -
                                                      std::uint64_t{i} * stampSize)
                         : 1;
        end[j] = i + 1;
        total[j] += first[i];
        if (first[i] != whole) total[j + 1] += whole - first[i];
    }
}

PostageStamp::PostageStamp(const ImageDescription& image, std::uint32_t maxSide) : source(image) {
    ImageDescription description = image;
    stampSize(image, maxSide, description.width, description.height);
    stamp = makeImage(description);
    across.build(image.width, stamp.width);
    down.build(image.height, stamp.height);
    // Straight alpha weights each colour by its alpha; associated colour is
    // already weighted, and averages as it is.
    weighted = image.kind == PixelKind::Rgba && image.alphaMeaning != kExtraSamplesAssociatedAlpha;
    channels = channelsOf(image.kind, weighted);
    rowSums.assign(std::size_t{stamp.width} * channels, 0);
    sums.assign(rowSums.size(), 0);
    nextSums.assign(rowSums.size(), 0);
    if (image.kind == PixelKind::Palette) {
        paletteRgb.resize(256 * 3);
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t c = 0; c < 3; ++c) paletteRgb[i * 3 + c] = image.palette[i * 3 + 2 - c];
        }
    }
}

std::uint64_t PostageStamp::bytesFor(const ImageDescription& image, std::uint32_t maxSide) {
    std::uint32_t width = 0, height = 0;
    stampSize(image, maxSide, width, height);
    const std::uint64_t pixels = std::uint64_t{width} * height * image.bytesPerPixel();
    const std::uint64_t axes = (std::uint64_t{image.width} + image.height) * 8 + (std::uint64_t{width} + height) * 12;
    return pixels + axes + std::uint64_t{width} * 7 * (4 + 8 + 8) + 768;
}

// The sums of one source row for each stamp column: runs of whole pixels
// gathered in registers, or each pixel split between two columns.
template <typename Pixel>
void PostageStamp::gather(const Pixel& pixel) {
    constexpr unsigned n = Pixel::kChannels;
    std::uint32_t* out = rowSums.data();
    if (!across.split) {
        std::uint32_t x = 0;
        for (std::uint32_t j = 0; j < stamp.width; ++j, out += n) {
            std::uint32_t run[n] = {};
            for (const std::uint32_t end = across.end[j]; x < end; ++x) pixel.add(x, run);
            std::copy_n(run, n, out);
        }
        return;
    }
    std::fill(rowSums.begin(), rowSums.end(), 0);
    for (std::uint32_t x = 0; x < source.width; ++x) {
        std::uint32_t value[n] = {};
        pixel.add(x, value);
        const std::uint32_t w = across.first[x];
        const std::uint32_t rest = across.whole - w;
        std::uint32_t* into = out + std::size_t{across.stampOf[x]} * n;
        for (unsigned c = 0; c < n; ++c) into[c] += w * value[c];
        if (rest != 0) {
            for (unsigned c = 0; c < n; ++c) into[n + c] += rest * value[c];
        }
    }
}

void PostageStamp::addRow(const std::uint8_t* row) {
    if (sourceRow >= source.height) return;
    switch (source.kind) {
        case PixelKind::Grey:
            gather(GreyPixel{row});
            break;
        case PixelKind::Palette:
            gather(PalettePixel{row, paletteRgb.data()});
            break;
        case PixelKind::Rgb:
            gather(RgbPixel{row});
            break;
        case PixelKind::Rgba:
            if (weighted) {
                gather(StraightRgbaPixel{row});
            } else {
                gather(RgbaPixel{row});
            }
            break;
    }
    const std::uint64_t w = down.first[sourceRow];
    const std::uint64_t rest = down.whole - w;
    for (std::size_t i = 0; i < rowSums.size(); ++i) sums[i] += w * rowSums[i];
    if (rest != 0) {
        for (std::size_t i = 0; i < rowSums.size(); ++i) nextSums[i] += rest * rowSums[i];
    }
    ++sourceRow;
    if (sourceRow == source.height || down.stampOf[sourceRow] != stampRow) {
        emitRow(stampRow++);
        sums.swap(nextSums);
        std::fill(nextSums.begin(), nextSums.end(), 0);
    }
}

void PostageStamp::emitRow(std::uint32_t y) {
    std::uint8_t* out = stamp.row(y);
    const std::uint64_t rows = down.total[y];
    for (std::uint32_t x = 0; x < stamp.width; ++x) {
        const std::uint64_t* s = &sums[std::size_t{x} * channels];
        const std::uint64_t count = across.total[x] * rows;
        if (stamp.kind == PixelKind::Grey) {
            out[x] = average(s[0], count);
            continue;
        }
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            rgb[c] = weighted && s[3] != 0 ? average(s[4 + c], s[3]) : average(s[c], count);
        }
        if (stamp.kind == PixelKind::Palette) {
            out[x] = nearestEntry(rgb);
            continue;
        }
        std::uint8_t* pixel = out + 4 * std::size_t{x};
        std::copy_n(rgb, 3, pixel);
        pixel[3] = stamp.kind == PixelKind::Rgba ? average(s[3], count) : 255;
    }
}

// The palette entry closest to the colour (squared distance, the first of
// equals), among those the file defines.
std::uint8_t PostageStamp::nearestEntry(const std::uint8_t rgb[3]) const {
    const std::uint32_t entries = std::max<std::uint32_t>(1, std::min<std::uint32_t>(source.paletteEntries, 256));
    std::uint32_t best = 0;
    std::uint32_t bestDistance = ~0u;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = &paletteRgb[i * 3];
        std::uint32_t distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int difference = int{entry[c]} - int{rgb[c]};
            distance += static_cast<std::uint32_t>(difference * difference);
        }
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}
