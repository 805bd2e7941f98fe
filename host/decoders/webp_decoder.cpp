// WebP through libwebp: the first frame (a still file's only one) as
// libwebpdemux finds it, decoded whole into memory that follows the data,
// and placed on its canvas, which is clear outside it, as an animation's
// first frame is. Alpha kept.
#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "decoder_support.h"
#include "decoders.h"
#include "exif_orientation.h"

namespace {

constexpr int kLosslessFormat = 2;  // WebPBitstreamFeatures::format
constexpr std::size_t kRgbaBytes = 4;
// Even a lossless file holds its pixels in fewer bytes than four each;
// besides, its chunks.
constexpr std::uint32_t kMostFileBytesPerPixel = 4;
constexpr std::uint32_t kMostOtherFileBytes = 4096;

struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDelete>;

// The orientation the file's EXIF chunk records, if it has one.
std::uint8_t webpOrientation(WebPDemuxer* demux) {
    WebPChunkIterator chunk{};
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk) == 0) return 1;
    const std::uint8_t orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

class WebpDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        std::vector<std::uint8_t> bytes;
        MemoryHold held;
        if (!readWholeFile(file, largestFile(kMostFileBytesPerPixel, kMostOtherFileBytes, limits), held, limits, bytes, error)) return false;
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
            return failWith(error, "not a valid WebP file");
        }
        const auto width = static_cast<std::uint32_t>(features.width);
        const auto height = static_cast<std::uint32_t>(features.height);
        if (!withinSideLimit(width, height, limits, error)) return false;
        const WebPData data{bytes.data(), bytes.size()};
        const Demuxer demux(WebPDemux(&data));
        WebPIterator frame{};
        if (!demux || WebPDemuxGetFrame(demux.get(), 1, &frame) == 0) {
            return failWith(error, "the WebP data is damaged or truncated");
        }
        image = describeImage(features.has_alpha ? PixelKind::Rgba : PixelKind::Rgb, width, height);
        image.orientation = webpOrientation(demux.get());
        WebPChunkIterator profile{};
        if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &profile) != 0) {
            image.colour.iccProfile.assign(profile.chunk.bytes, profile.chunk.bytes + profile.chunk.size);
            WebPDemuxReleaseChunkIterator(&profile);
        }
        const bool decoded = decodeFrame(frame, limits, error);
        WebPDemuxReleaseIterator(&frame);
        return decoded;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        std::memset(row, 0, image.rowSize());
        if (next >= top && next - top < frameHeight) {
            std::memcpy(row + kRgbaBytes * left, pixels.row(next - top), kRgbaBytes * frameWidth);
        }
        ++next;
        return true;
    }

private:
    bool decodeFrame(const WebPIterator& frame, const DecodeLimits& limits, std::string& error) {
        left = static_cast<std::uint32_t>(frame.x_offset);
        top = static_cast<std::uint32_t>(frame.y_offset);
        frameWidth = static_cast<std::uint32_t>(frame.width);
        frameHeight = static_cast<std::uint32_t>(frame.height);
        if (!pixels.hold(kRgbaBytes * frameWidth, frameWidth, frameHeight, limits, error)) return false;
        // The frame's picture fills it: every byte held is decoded.
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK ||
            features.width != frame.width || features.height != frame.height) {
            return failWith(error, "the WebP data is damaged or truncated");
        }
        // A lossless frame is decoded through a whole picture of libwebp's own.
        MemoryHold decoding;
        if (features.format == kLosslessFormat &&
            !takeFromBudget(decoding, std::uint64_t{kRgbaBytes} * frameWidth * frameHeight, limits, error)) {
            return false;
        }
        if (WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, pixels.data(), pixels.size(),
                               static_cast<int>(kRgbaBytes * frameWidth)) == nullptr) {
            return failWith(error, "the WebP data is damaged or truncated");
        }
        return true;
    }

    HeldPixels pixels;  // the frame's
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openWebpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<WebpDecoder>(file, limits, error);
}
