// WebP through libwebp: a one-picture format of bounded size, decoded whole
// within the pixel limit, alpha kept.
#include <memory>
#include <vector>

#include <webp/decode.h>

#include "decoder_support.h"
#include "decoders.h"

std::unique_ptr<ImageDecoder> openWebpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    // Even a lossless file holds its pixels in fewer bytes than four each.
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(file, static_cast<std::size_t>(limits.maxPixels * 4 + 4096), bytes, error)) return nullptr;
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        error = "not a valid WebP file";
        return nullptr;
    }
    if (!withinSideLimit(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                         limits, error) ||
        !withinPixelLimit(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                          limits, error)) {
        return nullptr;
    }
    if (features.has_animation) {
        error = "an animated WebP file, which this program does not read";
        return nullptr;
    }
    Image whole = makeImage(describeImage(features.has_alpha ? PixelKind::Rgba : PixelKind::Rgb,
                                          static_cast<std::uint32_t>(features.width),
                                          static_cast<std::uint32_t>(features.height)));
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), whole.pixels.data(), whole.pixels.size(),
                           static_cast<int>(whole.rowSize())) == nullptr) {
        error = "the WebP data is damaged or truncated";
        return nullptr;
    }
    return std::make_unique<WholeImageDecoder>(std::move(whole));
}
