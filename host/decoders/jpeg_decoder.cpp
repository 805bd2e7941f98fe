// JPEG through libjpeg-turbo, one scanline at a time. libjpeg reports errors
// by a call that must not return: here it jumps back into the call that
// reached the library, whose frame owns nothing that needs destroying, and
// the error becomes an answer.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h wants size_t and FILE declared first; jerror.h wants the
// configuration it brings to name every message.
#include <jpeglib.h>
#include <jerror.h>

#include "decoder_support.h"
#include "decoders.h"
#include "exif_orientation.h"

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands back its address
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned kLongestSegment = 0xffff;

[[noreturn]] void jumpOnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->escape, 1);
}

// Warnings about damaged or missing data: libjpeg carries on past them and
// fills what it lost with grey or guesses, pixels that are not in the file.
// Those are errors here; other warnings (an unknown JFIF revision, say) are
// not.
void failOnDamagedData(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_EXTRANEOUS_DATA:
            jumpOnError(info);
        default:
            break;
    }
}

// The orientation of the first Exif APP1 segment, if one was kept.
std::uint8_t jpegOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == kExifMarker && marker->data_length >= sizeof kExifHeader &&
            std::memcmp(marker->data, kExifHeader, sizeof kExifHeader) == 0) {
            return exifOrientation(marker->data, marker->data_length);
        }
    }
    return 1;
}

class JpegDecoder final : public ImageDecoder {
public:
    JpegDecoder() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jumpOnError;
        errors.manager.emit_message = failOnDamagedData;
    }
    ~JpegDecoder() override {
        if (created) jpeg_destroy_decompress(&info);
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        if (setjmp(errors.escape) != 0) return report(error);
        jpeg_create_decompress(&info);
        created = true;
        jpeg_stdio_src(&info, file);
        jpeg_save_markers(&info, kExifMarker, kLongestSegment);
        jpeg_save_markers(&info, kIccMarker, kLongestSegment);
        jpeg_read_header(&info, TRUE);
        if (!withinSideLimit(info.image_width, info.image_height, limits, error)) return false;
        // A progressive file is buffered whole inside libjpeg, as the DCT
        // coefficients of every block, taken from the run's budget.
        if (jpeg_has_multiple_scans(&info) &&
            (!withinPixelLimit(info.image_width, info.image_height, limits, error) ||
             !takeFromBudget(coefficients, coefficientBytes(), limits, error))) {
            return false;
        }
        switch (info.jpeg_color_space) {
            case JCS_GRAYSCALE:
                info.out_color_space = JCS_GRAYSCALE;
                image = describeImage(PixelKind::Grey, info.image_width, info.image_height);
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                info.out_color_space = JCS_CMYK;
                cmyk = true;
                image = describeImage(PixelKind::Rgb, info.image_width, info.image_height);
                break;
            default:
                info.out_color_space = JCS_EXT_RGBX;  // the host's own four bytes a pixel
                image = describeImage(PixelKind::Rgb, info.image_width, info.image_height);
                break;
        }
        image.orientation = jpegOrientation(info);
        readProfile();
        jpeg_start_decompress(&info);
        if (cmyk) scanline.resize(std::size_t{image.width} * 4);
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (setjmp(errors.escape) != 0) return fail(errors.message);
        JSAMPROW target = cmyk ? scanline.data() : row;
        if (jpeg_read_scanlines(&info, &target, 1) != 1) return fail("the file is truncated");
        if (cmyk) cmykToRgb(row);
        return true;
    }

private:
    // The ICC profile of the APP2 segments, reassembled by libjpeg. A CMYK
    // image with a CMYK profile hands out its inks, to be converted through it.
    void readProfile() {
        JOCTET* data = nullptr;
        unsigned int size = 0;
        if (jpeg_read_icc_profile(&info, &data, &size) == 0) return;
        image.colour.iccProfile.assign(data, data + size);
        std::free(data);
        image.colour.inks = cmyk && iccColourSpaceIs(image.colour.iccProfile, "CMYK");
    }

    std::uint64_t coefficientBytes() const {
        std::uint64_t bytes = 0;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            bytes += std::uint64_t{component.width_in_blocks} * component.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
        }
        return bytes;
    }

    bool report(std::string& error) {
        const bool sized = info.image_width != 0 && info.image_height != 0;
        error = errors.manager.msg_code == JERR_OUT_OF_MEMORY && sized
                    ? notEnoughMemory(info.image_width, info.image_height)
                    : errors.message;
        return false;
    }

    // Adobe's files store CMYK inverted (0 is full ink); others store it
    // as is. Colour is what the ink leaves of white; or the inks, 0 for
    // none, when a profile is to convert them.
    void cmykToRgb(std::uint8_t* row) const {
        const bool inverted = info.saw_Adobe_marker != 0;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* ink = &scanline[4 * x];
            const auto left = [&](unsigned value) { return inverted ? value : 255 - value; };
            if (image.colour.inks) {
                for (std::size_t c = 0; c < 4; ++c) row[4 * x + c] = static_cast<std::uint8_t>(255 - left(ink[c]));
                continue;
            }
            const unsigned black = left(ink[3]);
            for (int c = 0; c < 3; ++c) row[4 * x + static_cast<std::size_t>(c)] = inksLeave(left(ink[c]), black);
            row[4 * x + 3] = 255;
        }
    }

    jpeg_decompress_struct info{};
    JpegErrors errors{};
    bool created = false;
    bool cmyk = false;
    std::vector<std::uint8_t> scanline;
    MemoryHold coefficients;  // a progressive file's
};

}  // namespace

std::unique_ptr<ImageDecoder> openJpegDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<JpegDecoder>(file, limits, error);
}
