// AVIF through libavif: the first frame (a still file's only one), decoded
// whole into the library's planes and turned into 8-bit RGB a band of rows
// at a time, rounding 10 and 12-bit samples; chroma is upsampled from its
// nearest sample, which makes each band the same as the whole. Grey (4:0:0)
// stays grey, alpha is kept premultiplied or not as the file says, the
// clean aperture (clap) is what is shown, and the file's irot and imir
// become the orientation, applied after it; the EXIF orientation it may
// also carry is not looked at, since writers that record both would have
// the image turned twice.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <avif/avif.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

constexpr std::uint32_t kBandRows = 64;  // even: a band starts on a chroma row
constexpr std::size_t kRgbaBytes = 4;

// The orientation (as EXIF numbers it) of a picture turned anticlockwise
// by irot's angle times 90 degrees and then mirrored as imir's mode says:
// none, top and bottom exchanged (0), left and right exchanged (1).
constexpr std::uint8_t kOrientations[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};

std::uint8_t avifOrientation(const avifImage& picture) {
    const unsigned angle = picture.transformFlags & AVIF_TRANSFORM_IROT ? picture.irot.angle & 3u : 0u;
    const unsigned mirror = picture.transformFlags & AVIF_TRANSFORM_IMIR ? 1u + (picture.imir.mode & 1u) : 0u;
    return kOrientations[angle][mirror];
}

ColourDescription avifColour(const avifImage& picture) {
    ColourDescription colour;
    colour.iccProfile.assign(picture.icc.data, picture.icc.data + picture.icc.size);
    colour.primaries = static_cast<std::uint8_t>(picture.colorPrimaries);
    colour.transfer = static_cast<std::uint8_t>(picture.transferCharacteristics);
    colour.matrix = static_cast<std::uint8_t>(picture.matrixCoefficients);
    colour.fullRange = picture.yuvRange == AVIF_RANGE_FULL;
    // Numbers that say nothing are not reported as a coding.
    colour.coded = colour.primaries != AVIF_COLOR_PRIMARIES_UNSPECIFIED ||
                   colour.transfer != AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
    return colour;
}

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct ImageDestroy {
    void operator()(avifImage* picture) const { avifImageDestroy(picture); }
};

std::string avifError(const char* what, avifResult result) {
    return std::string(what) + " (" + avifResultToString(result) + ")";
}

class AvifDecoder final : public ImageDecoder {
public:
    bool open(std::vector<std::uint8_t> file, const DecodeLimits& limits, std::string& error) {
        bytes = std::move(file);
        if (!takeFromBudget(hold, bytes.size(), limits, error)) return false;
        decoder.reset(avifDecoderCreate());
        view.reset(avifImageCreateEmpty());
        if (!decoder || !view) return failWith(error, notEnoughMemory(0, 0));
        decoder->maxThreads = static_cast<int>(limits.threads);
        decoder->ignoreExif = AVIF_TRUE;
        decoder->ignoreXMP = AVIF_TRUE;
        decoder->imageDimensionLimit = limits.maxSide;
        // A clean aperture that does not fit costs no pixel: it is said here.
        decoder->strictFlags &= ~static_cast<avifStrictFlags>(AVIF_STRICT_CLAP_VALID);
        avifResult result = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
        if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
        if (result != AVIF_RESULT_OK) return failWith(error, avifError("not a valid AVIF file", result));
        const avifImage& header = *decoder->image;
        const std::uint32_t width = header.width;
        const std::uint32_t height = header.height;
        if (!withinSideLimit(width, height, limits, error) || !withinPixelLimit(width, height, limits, error)) {
            return false;
        }
        ColourDescription colour = avifColour(header);
        if (!standardDynamicRange(colour, error)) return false;
        if (header.depth != 8 && header.depth != 10 && header.depth != 12) {
            return failWith(error, "the AVIF image has samples of " + std::to_string(header.depth) + " bits");
        }
        // What the library holds: the frame's planes, 4:4:4 and alpha at most.
        const std::uint64_t planeBytes = std::uint64_t{width} * height * (header.depth > 8 ? 2 : 1);
        if (!takeFromBudget(hold, planeBytes * 4, limits, error)) return false;
        result = avifDecoderNextImage(decoder.get());
        if (result == AVIF_RESULT_OUT_OF_MEMORY) return failWith(error, notEnoughMemory(width, height));
        if (result != AVIF_RESULT_OK) {
            return failWith(error, avifError("the AVIF data is damaged or truncated", result));
        }
        const avifImage& frame = *decoder->image;
        if (frame.width != width || frame.height != height || frame.yuvPlanes[AVIF_CHAN_Y] == nullptr) {
            return failWith(error, "the AVIF data is damaged or truncated (no picture decoded)");
        }
        const bool alpha = frame.alphaPlane != nullptr;
        const bool grey = frame.yuvFormat == AVIF_PIXEL_FORMAT_YUV400 && !alpha;
        shown = {0, 0, width, height};
        avifDiagnostics diagnostics{};
        if ((frame.transformFlags & AVIF_TRANSFORM_CLAP) != 0 &&
            !avifCropRectConvertCleanApertureBox(&shown, &frame.clap, width, height, frame.yuvFormat, &diagnostics)) {
            // A box libavif finds invalid costs no pixel: the whole picture is shown.
            shown = {0, 0, width, height};
            note = std::string("its clean aperture is not valid (") + diagnostics.error +
                   "); the whole picture is shown";
        }
        image = describeImage(grey ? PixelKind::Grey : alpha ? PixelKind::Rgba : PixelKind::Rgb, shown.width,
                              shown.height);
        image.orientation = avifOrientation(frame);
        image.colour = std::move(colour);
        if (alpha && frame.alphaPremultiplied) image.alphaMeaning = kExtraSamplesAssociatedAlpha;
        band.reset(new (std::nothrow) std::uint8_t[kRgbaBytes * width * kBandRows]);
        if (!band) return failWith(error, notEnoughMemory(width, height));
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        if (next == bandEnd && !convertBand()) return false;
        const std::uint8_t* in = band.get() + kRgbaBytes * image.width * (next++ - bandStart);
        if (image.kind == PixelKind::Grey) {
            for (std::uint32_t x = 0; x < image.width; ++x) row[x] = in[kRgbaBytes * x];
        } else {
            std::memcpy(row, in, kRgbaBytes * image.width);
        }
        return true;
    }

private:
    // The next band of rows, turned into RGBA.
    bool convertBand() {
        bandStart = bandEnd;
        bandEnd = std::min(bandStart + kBandRows, image.height);
        const avifCropRect rect{shown.x, shown.y + bandStart, image.width, bandEnd - bandStart};
        if (avifImageSetViewRect(view.get(), decoder->image, &rect) != AVIF_RESULT_OK) {
            return fail("the AVIF picture cannot be read in bands");
        }
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, view.get());
        rgb.depth = 8;
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_NEAREST;
        // Kept as the file holds it; the description says which.
        rgb.alphaPremultiplied = decoder->image->alphaPremultiplied;
        rgb.pixels = band.get();
        rgb.rowBytes = static_cast<std::uint32_t>(kRgbaBytes * image.width);
        const avifResult result = avifImageYUVToRGB(view.get(), &rgb);
        if (result != AVIF_RESULT_OK) return fail(avifError("the AVIF picture cannot be turned into RGB", result));
        return true;
    }

    MemoryHold hold;
    std::vector<std::uint8_t> bytes;  // the library reads the file from them
    std::unique_ptr<avifDecoder, DecoderDestroy> decoder;
    std::unique_ptr<avifImage, ImageDestroy> view;  // a band of the frame's planes
    std::unique_ptr<std::uint8_t[]> band;
    avifCropRect shown{};  // the clean aperture, in the frame
    std::uint32_t bandStart = 0;
    std::uint32_t bandEnd = 0;
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openAvifBytes(std::vector<std::uint8_t> bytes, const DecodeLimits& limits,
                                            std::string& error) {
    return openDecoder<AvifDecoder>(std::move(bytes), limits, error);
}
