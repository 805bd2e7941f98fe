// JPEG XL through libjxl: the first frame, coalesced as an animation shows
// it, decoded whole from the whole file into 8-bit samples (the library
// rounds wider ones) and turned upright by the library as the codestream's
// orientation says, unless the rows are wanted as stored. Decoded on the
// library's own threads, as many as the run gives a decoder. Grey stays
// grey, alpha is kept premultiplied or not as the file says.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include "decoder_support.h"
#include "decoders.h"
#include "library_output.h"

namespace {

// A lossless file of 16-bit samples and alpha holds a pixel in at most
// this, and besides: boxes of metadata.
constexpr std::uint32_t kMostFileBytesPerPixel = 10;
constexpr std::uint32_t kMostOtherFileBytes = 4 << 20;
// What the library holds a pixel while it decodes: a float a channel.
constexpr std::uint64_t kLibraryBytesPerChannel = 4;
constexpr std::uint8_t kPrimariesDisplayP3 = 12;  // H.273's P3 with a D65 white
constexpr std::uint8_t kTransferUnspecified = 2;

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDestroy {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// The colour encoding as H.273 numbers; false for one they cannot say
// (custom primaries, white point or gamma).
bool codedColour(const JxlColorEncoding& encoding, ColourDescription& colour) {
    if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA) return false;
    colour.transfer = static_cast<std::uint8_t>(encoding.transfer_function);
    colour.matrix = 0;  // RGB
    colour.fullRange = true;
    if (encoding.color_space != JXL_COLOR_SPACE_GRAY) {
        if (encoding.primaries == JXL_PRIMARIES_CUSTOM || encoding.white_point == JXL_WHITE_POINT_CUSTOM) return false;
        colour.primaries = encoding.primaries == JXL_PRIMARIES_P3 && encoding.white_point == JXL_WHITE_POINT_D65
                               ? kPrimariesDisplayP3
                               : static_cast<std::uint8_t>(encoding.primaries);
    }
    colour.coded = colour.transfer != kTransferUnspecified;
    return true;
}

class JxlImageDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        std::vector<std::uint8_t> bytes;
        MemoryHold held;
        if (!readWholeFile(file, largestFile(kMostFileBytesPerPixel, kMostOtherFileBytes, limits), held, limits, bytes, error)) return false;
        // libjxl prints every fault of a damaged file; the error says it.
        const MutedLibrary muted;
        const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
        if (!decoder) return failWith(error, notEnoughMemory(0, 0));
        std::unique_ptr<void, RunnerDestroy> runner;
        if (limits.threads > 1) {
            runner.reset(JxlThreadParallelRunnerCreate(nullptr, limits.threads));
            if (runner &&
                JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
                return failWith(error, "the JPEG XL decoder cannot run threads");
            }
        }
        const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
        if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
            JxlDecoderSetKeepOrientation(decoder.get(), limits.asStored ? JXL_TRUE : JXL_FALSE) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
            return failWith(error, "the JPEG XL decoder cannot be set up");
        }
        // The input is left open: a file that ends early then asks for more,
        // where a closed one fails with a line of its own on standard error.
        while (true) {
            switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_BASIC_INFO:
                if (!describe(decoder.get(), limits, error)) return false;
                break;
            case JXL_DEC_COLOR_ENCODING:
                if (!takeColour(decoder.get(), error)) return false;
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                if (!setOutput(decoder.get(), limits, error)) return false;
                break;
            case JXL_DEC_FULL_IMAGE:
                // The first frame is the image; the library is done with.
                hold.release();
                return true;
            case JXL_DEC_NEED_MORE_INPUT:
                return failWith(error, "the JPEG XL data is truncated");
            case JXL_DEC_SUCCESS:
                return failWith(error, "the JPEG XL file holds no image");
            case JXL_DEC_ERROR:
            default:
                return failWith(error, "the JPEG XL data is damaged or truncated");
            }
        }
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        const std::uint8_t* in = pixels.row(next++);
        if (channels == 2) {
            for (std::uint32_t x = 0; x < image.width; ++x, in += 2, row += 4) {
                row[0] = row[1] = row[2] = in[0];
                row[3] = in[1];
            }
        } else if (channels == 3) {
            widenRgb(in, row, image.width);
        } else {
            std::memcpy(row, in, image.rowSize());
        }
        return true;
    }

private:
    bool describe(JxlDecoder* decoder, const DecodeLimits& limits, std::string& error) {
        JxlBasicInfo info{};
        if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
            return failWith(error, "the JPEG XL data is damaged or truncated");
        }
        std::uint32_t width = info.xsize;
        std::uint32_t height = info.ysize;
        if (!limits.asStored && info.orientation >= JXL_ORIENT_TRANSPOSE) std::swap(width, height);
        if (!withinSideLimit(width, height, limits, error) || !withinPixelLimit(width, height, limits, error)) {
            return false;
        }
        const bool alpha = info.alpha_bits > 0;
        const bool grey = info.num_color_channels == 1;
        channels = (grey ? 1u : 3u) + (alpha ? 1u : 0u);
        const PixelKind kind = grey && !alpha ? PixelKind::Grey : alpha ? PixelKind::Rgba : PixelKind::Rgb;
        image = describeImage(kind, width, height);
        if (alpha && info.alpha_premultiplied) image.alphaMeaning = kExtraSamplesAssociatedAlpha;
        const std::uint64_t channelsHeld = info.num_color_channels + info.num_extra_channels;
        return takeFromBudget(hold, std::uint64_t{width} * height * channelsHeld * kLibraryBytesPerChannel, limits,
                              error);
    }

    // What the decoded pixels' colours are: numbers where the file codes
    // them, else its ICC profile.
    bool takeColour(JxlDecoder* decoder, std::string& error) {
        JxlColorEncoding encoding{};
        ColourDescription& colour = image.colour;
        if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
                JXL_DEC_SUCCESS &&
            codedColour(encoding, colour)) {
            return standardDynamicRange(colour, error);
        }
        colour = ColourDescription();
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0) {
            colour.iccProfile.resize(size);
            if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                               colour.iccProfile.data(), size) != JXL_DEC_SUCCESS) {
                colour.iccProfile.clear();
            }
        }
        return true;
    }

    bool setOutput(JxlDecoder* decoder, const DecodeLimits& limits, std::string& error) {
        const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::size_t size = 0;
        if (!pixels.hold(std::size_t{channels} * image.width, image.width, image.height, limits, error)) return false;
        if (JxlDecoderImageOutBufferSize(decoder, &format, &size) != JXL_DEC_SUCCESS || size != pixels.size() ||
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size()) != JXL_DEC_SUCCESS) {
            return failWith(error, "the JPEG XL data is damaged (its frame is not the image's size)");
        }
        return true;
    }

    MemoryHold hold;  // what the library holds while it decodes
    HeldPixels pixels;
    std::uint32_t channels = 3;
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openJxlDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<JxlImageDecoder>(file, limits, error);
}
