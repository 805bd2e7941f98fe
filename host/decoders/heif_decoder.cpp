// The files of the ISO media family (an ftyp box first) read here: HEIF
// (HEIC) through libheif, AVIF handed to its own decoder, and a file whose
// major brand names neither told by its compatible brands.
//
// HEIF through libheif: the primary image, decoded whole by the library
// (its HEVC pictures by libde265 on threads, hevc_plugin.h) into 8 bits a
// sample (or 16, for 10 and 12-bit files, scaled here by rounding), grey
// kept grey, turned upright by the file's irot and imir unless the rows are
// wanted as stored. The EXIF orientation a file may also carry is not
// looked at: writers that record both would have the image turned twice.
// Alpha kept, premultiplied or not as the file says.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "decoder_support.h"
#include "decoders.h"
#include "hevc_plugin.h"

namespace {

// The most bytes a valid file holds a pixel, lossless at 12 bits with
// alpha included, and besides: metadata, profiles, thumbnails.
constexpr std::uint32_t kMostFileBytesPerPixel = 8;
constexpr std::uint32_t kMostOtherFileBytes = 4 << 20;
// The layouts the picture is asked for in: [wider than 8 bits][alpha].
constexpr heif_chroma kInterleaved[2][2] = {{heif_chroma_interleaved_RGB, heif_chroma_interleaved_RGBA},
                                            {heif_chroma_interleaved_RRGGBB_LE, heif_chroma_interleaved_RRGGBBAA_LE}};

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* decoded) const { heif_image_release(decoded); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

std::string heifError(const char* what, const heif_error& failure) {
    return std::string(what) + " (" + (failure.message != nullptr ? failure.message : "libheif failed") + ")";
}

// What the file says of its colours: an ICC profile, nclx numbers, or both.
ColourDescription heifColour(const heif_image_handle* handle) {
    ColourDescription colour;
    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0) {
        colour.iccProfile.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, colour.iccProfile.data()).code != heif_error_Ok) {
            colour.iccProfile.clear();
        }
    }
    // libheif hands out the profile it made even with an error (numbers it
    // does not know), so it is freed whatever the answer.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx != nullptr) {
        colour.coded = true;
        colour.primaries = static_cast<std::uint8_t>(nclx->color_primaries);
        colour.transfer = static_cast<std::uint8_t>(nclx->transfer_characteristics);
        colour.matrix = static_cast<std::uint8_t>(nclx->matrix_coefficients);
        colour.fullRange = nclx->full_range_flag != 0;
    }
    if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
    return colour;
}

class HeifDecoder final : public ImageDecoder {
public:
    // The file's bytes, the context and the handle are needed only until the
    // image is decoded: they go when this returns, the handle first.
    bool open(std::vector<std::uint8_t> bytes, const DecodeLimits& limits, std::string& error) {
        if (!takeFromBudget(hold, bytes.size(), limits, error)) return false;
        const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
        if (!context) return failWith(error, notEnoughMemory(0, 0));
        // The library refuses larger images itself, before it allocates.
        heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(limits.maxSide));
        // The tiles of a grid image are decoded in parallel.
        heif_context_set_max_decoding_threads(context.get(), static_cast<int>(limits.threads));
        heif_error failure =
            heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
        if (failure.code != heif_error_Ok) return failWith(error, heifError("not a valid HEIF file", failure));
        heif_image_handle* primary = nullptr;
        failure = heif_context_get_primary_image_handle(context.get(), &primary);
        if (failure.code != heif_error_Ok) return failWith(error, heifError("not a valid HEIF file", failure));
        const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
        // The size as shown, turned by irot: the same pixels as stored.
        const auto width = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(primary), 0));
        const auto height = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(primary), 0));
        if (!withinSideLimit(width, height, limits, error) || !withinPixelLimit(width, height, limits, error)) {
            return false;
        }
        ColourDescription colour = heifColour(primary);
        if (!standardDynamicRange(colour, error)) return false;
        const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
        const int bits = heif_image_handle_get_luma_bits_per_pixel(primary);
        wide = bits > 8;
        const unsigned channels = alpha ? 4 : 3;
        // What the library holds: the decoded planes (4:4:4 at most) and the
        // interleaved copy it converts them into.
        const std::uint64_t sampleBytes = wide ? 2 : 1;
        if (!takeFromBudget(hold, std::uint64_t{width} * height * sampleBytes * channels * 2, limits, error)) {
            return false;
        }
        const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
        options->ignore_transformations = limits.asStored ? 1 : 0;
        // Damaged pixels are an error, not a warning on a picture.
        options->strict_decoding = 1;
        heif_image* out = nullptr;
        HevcDecoding decoding(limits.threads);
        failure = heif_decode_image(primary, &out, heif_colorspace_RGB, kInterleaved[wide][alpha], options.get());
        decoded.reset(out);
        if (failure.code == heif_error_Memory_allocation_error) return failWith(error, notEnoughMemory(width, height));
        if (failure.code != heif_error_Ok || !decoded) {
            return failWith(error, heifError("the HEIF data is damaged or truncated", failure));
        }
        int stride = 0;
        plane = heif_image_get_plane_readonly(out, heif_channel_interleaved, &stride);
        const int decodedWidth = heif_image_get_width(out, heif_channel_interleaved);
        const int decodedHeight = heif_image_get_height(out, heif_channel_interleaved);
        if (plane == nullptr || decodedWidth <= 0 || decodedHeight <= 0 ||
            !withinSideLimit(std::uint64_t(decodedWidth), std::uint64_t(decodedHeight), limits, error)) {
            return failWith(error, "the HEIF data is damaged or truncated (no picture decoded)");
        }
        // Without numbers in the file, those of the HEVC stream's VUI, where
        // they say something.
        if (!colour.coded && colour.iccProfile.empty() && codedColour(decoding.colour)) {
            colour = decoding.colour;
            if (!standardDynamicRange(colour, error)) return false;
        }
        planeStride = static_cast<std::size_t>(stride);
        const int range = wide ? heif_image_get_bits_per_pixel_range(out, heif_channel_interleaved) : 8;
        if (range < 8 || range > 16) {
            return failWith(error, "the HEIF image has samples of " + std::to_string(range) + " bits");
        }
        bitsPerSample = static_cast<unsigned>(range);
        // libheif tells grey only once it is decoded, which is into RGB by
        // then: its red is the grey.
        const bool grey = !alpha && decoding.grey;
        image = describeImage(alpha ? PixelKind::Rgba : grey ? PixelKind::Grey : PixelKind::Rgb,
                              static_cast<std::uint32_t>(decodedWidth), static_cast<std::uint32_t>(decodedHeight));
        image.colour = std::move(colour);
        if (alpha && heif_image_handle_is_premultiplied_alpha(primary) != 0) {
            image.alphaMeaning = kExtraSamplesAssociatedAlpha;
        }
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        const std::uint8_t* in = plane + planeStride * next++;
        const std::uint32_t width = image.width;
        // Grey is libheif's RGB's red.
        const bool grey = image.kind == PixelKind::Grey;
        const unsigned channels = image.kind == PixelKind::Rgba ? 4 : 3;
        if (grey && !wide) {
            for (std::uint32_t x = 0; x < width; ++x) row[x] = in[3 * std::size_t{x}];
        } else if (grey) {
            for (std::uint32_t x = 0; x < width; ++x) row[x] = to8Bits(le16(in + 6 * std::size_t{x}), bitsPerSample);
        } else if (!wide && channels == 4) {
            std::memcpy(row, in, image.rowSize());
        } else if (!wide) {
            widenRgb(in, row, width);
        } else {
            for (std::uint32_t x = 0; x < width; ++x, row += 4) {
                for (unsigned c = 0; c < channels; ++c, in += 2) row[c] = to8Bits(le16(in), bitsPerSample);
                if (channels == 3) row[3] = 255;
            }
        }
        return true;
    }

private:
    MemoryHold hold;
    std::unique_ptr<heif_image, ImageRelease> decoded;
    const std::uint8_t* plane = nullptr;
    std::size_t planeStride = 0;
    bool wide = false;
    unsigned bitsPerSample = 8;
    std::uint32_t next = 0;
};

// Whether the ftyp box at the start of `bytes` names AVIF among its brands.
bool brandedAvif(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 16) return false;
    const std::size_t boxSize =
        std::size_t{bytes[0]} << 24 | std::size_t{bytes[1]} << 16 | std::size_t{bytes[2]} << 8 | bytes[3];
    const std::size_t end = std::min(boxSize, bytes.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        if (std::memcmp(&bytes[at], "avif", 4) == 0 || std::memcmp(&bytes[at], "avis", 4) == 0) return true;
    }
    return false;
}

// Reads the file within the largest of the pixel limit and the budget; the
// bytes are given back to the budget for the decoder to hold again.
bool readIsoFile(std::FILE* file, const DecodeLimits& limits, std::vector<std::uint8_t>& bytes, std::string& error) {
    MemoryHold reading;
    return readWholeFile(file, largestFile(kMostFileBytesPerPixel, kMostOtherFileBytes, limits), reading, limits, bytes, error);
}

}  // namespace

std::unique_ptr<ImageDecoder> openHeifBytes(std::vector<std::uint8_t> bytes, const DecodeLimits& limits,
                                            std::string& error) {
    return openDecoder<HeifDecoder>(std::move(bytes), limits, error);
}

std::unique_ptr<ImageDecoder> openHeifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!readIsoFile(file, limits, bytes, error)) return nullptr;
    return openHeifBytes(std::move(bytes), limits, error);
}

std::unique_ptr<ImageDecoder> openAvifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!readIsoFile(file, limits, bytes, error)) return nullptr;
    return openAvifBytes(std::move(bytes), limits, error);
}

std::unique_ptr<ImageDecoder> openMiafDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!readIsoFile(file, limits, bytes, error)) return nullptr;
    return brandedAvif(bytes) ? openAvifBytes(std::move(bytes), limits, error)
                              : openHeifBytes(std::move(bytes), limits, error);
}
