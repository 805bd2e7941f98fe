/*
 * Bridges libheif to libde265 through a table of callbacks, registered when the first HevcDecoding
 * of the process is constructed. For a picture libheif makes a decoder with newDecoder, feeds it
 * through pushData, takes the result from decodeImage and ends with freeDecoder. The pixels are
 * copied into an image made by libheif, so what is handed out does not point into libde265. The
 * callbacks reach the caller's HevcDecoding through a thread-local pointer: newDecoder reads the
 * thread count there and copyPicture leaves the first picture's description, so both find it only
 * on the thread that constructed it.
 */
#include "hevc_plugin.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <libde265/de265.h>
#include <libheif/heif_plugin.h>

namespace {

// Chosen over libheif's own libde265 plugin, which answers 100.
constexpr int kPluginPriority = 120;
// libde265 runs at most this many worker threads.
constexpr unsigned kMostWorkerThreads = 32;

// The innermost HevcDecoding alive on this thread, null when there is none; it is borrowed, not
// owned.
thread_local HevcDecoding* decoding = nullptr;

struct HevcDecoder {
    de265_decoder_context* context = nullptr;
};

heif_error succeeded() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

// The error carries the pointer, not a copy, so `what` has to outlive it: callers pass string
// literals.
heif_error damaged(const char* what) { return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, what}; }

heif_error noMemory() { return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"}; }

const char* pluginName() { return "libde265 on worker threads"; }

void initPlugin() { de265_init(); }

void deinitPlugin() { de265_free(); }

// Zero tells libheif that this plugin cannot decode the format.
int supportsFormat(heif_compression_format format) { return format == heif_compression_HEVC ? kPluginPriority : 0; }

heif_error newDecoder(void** out) {
    auto* decoder = new (std::nothrow) HevcDecoder;
    if (decoder == nullptr) return noMemory();
    decoder->context = de265_new_decoder();
    if (decoder->context == nullptr) {
        delete decoder;
        return noMemory();
    }
    // One thread decodes on the caller's, with no worker to hand over to.
    const unsigned threads = decoding != nullptr ? decoding->threads() : 1;
    if (threads > 1) {
        // The cap comes before the cast: 64 threads asked for become 32, and a huge unsigned count
        // cannot turn negative.
        de265_start_worker_threads(decoder->context, static_cast<int>(std::min(threads, kMostWorkerThreads)));
    }
    *out = decoder;
    return succeeded();
}

void freeDecoder(void* raw) {
    auto* decoder = static_cast<HevcDecoder*>(raw);
    de265_free_decoder(decoder->context);
    delete decoder;
}

// libheif hands the picture over as NAL units, each after its size in four
// big-endian bytes.
heif_error pushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<HevcDecoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // `at` never passes `size`, so `size - at` cannot wrap below zero. Empty data skips the loop
    // and succeeds; units ahead of a bad one have already been pushed when it is refused.
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) return damaged("the HEVC data ends inside a NAL unit's size");
        // Bytes 0, 0, 1, 2 give 258. Each shifted byte is widened to unsigned first, since a byte
        // of 128 or more shifted by 24 would not fit a signed int.
        const std::uint32_t unitSize = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                       std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        at += 4;
        // Compared with what is left, as `at + unitSize` could wrap where size_t has 32 bits. With
        // 10 bytes and a unit of 6, `at` is 4, 6 are left, and the unit just fits.
        if (unitSize > size - at) return damaged("the HEVC data ends inside a NAL unit");
        // libde265 takes a unit's size as an int.
        if (unitSize > static_cast<std::uint32_t>(INT_MAX)) return damaged("the HEVC data holds a NAL unit too large");
        if (de265_push_NAL(decoder->context, bytes + at, static_cast<int>(unitSize), 0, nullptr) != DE265_OK) {
            return noMemory();
        }
        at += unitSize;
    }
    return succeeded();
}

// The warnings that cost no pixel; every other one means damaged data that
// libde265 decodes into a picture anyway.
bool harmless(de265_error warning) {
    switch (warning) {
    case DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING:
    case DE265_WARNING_WARNING_BUFFER_FULL:
    case DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM:
    case DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI:
        return true;
    default:
        return false;
    }
}

// Copies the planes into a new libheif image. `*out` is set only on success; until then the image
// belongs to this function, so each failure after its creation releases it.
heif_error copyPicture(const de265_image* picture, heif_image** out) {
    const bool grey = de265_get_chroma_format(picture) == de265_chroma_mono;
    heif_chroma chroma = heif_chroma_monochrome;
    switch (de265_get_chroma_format(picture)) {
    case de265_chroma_mono: chroma = heif_chroma_monochrome; break;
    case de265_chroma_420: chroma = heif_chroma_420; break;
    case de265_chroma_422: chroma = heif_chroma_422; break;
    case de265_chroma_444: chroma = heif_chroma_444; break;
    }
    heif_image* image = nullptr;
    heif_error failure =
        heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                          grey ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma, &image);
    if (failure.code != heif_error_Ok) return failure;
    constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        const int bits = de265_get_bits_per_pixel(picture, c);
        // One depth is required of all planes: 10-bit luma with 8-bit chroma is refused.
        if (width <= 0 || height <= 0 || bits != de265_get_bits_per_pixel(picture, 0)) {
            heif_image_release(image);
            return damaged("the HEVC picture's planes do not agree");
        }
        failure = heif_image_add_plane(image, kChannels[c], width, height, bits);
        if (failure.code != heif_error_Ok) {
            heif_image_release(image);
            return failure;
        }
        int fromStride = 0;
        int toStride = 0;
        const std::uint8_t* from = de265_get_image_plane(picture, c, &fromStride);
        std::uint8_t* to = heif_image_get_plane(image, kChannels[c], &toStride);
        // Samples deeper than 8 bits take two bytes: a row of 100 is 100 bytes at 8 bits and 200
        // at 10.
        const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
        for (int y = 0; y < height; ++y) {
            // The two libraries may pad rows differently, so each side steps by its own stride and
            // only the samples are copied.
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride,
                        from + static_cast<std::ptrdiff_t>(y) * fromStride, rowBytes);
        }
    }
    // Reached only once the planes are copied, so a failed picture does not count as the first;
    // later pictures leave the record alone.
    if (decoding != nullptr && !decoding->decoded) {
        decoding->decoded = true;
        decoding->grey = grey;
        ColourDescription& colour = decoding->colour;
        colour.coded = true;
        colour.primaries = static_cast<std::uint8_t>(de265_get_image_colour_primaries(picture));
        colour.transfer = static_cast<std::uint8_t>(de265_get_image_transfer_characteristics(picture));
        colour.matrix = static_cast<std::uint8_t>(de265_get_image_matrix_coefficients(picture));
        colour.fullRange = de265_get_image_full_range_flag(picture) != 0;
    }
    *out = image;
    return succeeded();
}

heif_error decodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<HevcDecoder*>(raw);
    *out = nullptr;
    // Tells libde265 that no more data follows, so it finishes the last picture instead of waiting
    // for more.
    de265_flush_data(decoder->context);
    // With workers, a call may come back before the picture is done.
    for (;;) {
        int more = 0;
        const de265_error result = de265_decode(decoder->context, &more);
        if (result == DE265_ERROR_OUT_OF_MEMORY) return noMemory();
        if (result != DE265_OK && result != DE265_ERROR_WAITING_FOR_INPUT_DATA) {
            return damaged("the HEVC data is damaged");
        }
        if (de265_peek_next_picture(decoder->context) != nullptr) break;
        // Another round makes sense only after DE265_OK with work left; otherwise no picture can
        // still come.
        if (result != DE265_OK || more == 0) return damaged("the HEVC data holds no picture");
    }
    // Each call takes one warning off libde265's queue, and DE265_OK means it is empty.
    for (de265_error warning = de265_get_warning(decoder->context); warning != DE265_OK;
         warning = de265_get_warning(decoder->context)) {
        if (!harmless(warning)) return damaged("the HEVC data is damaged");
    }
    const heif_error copied = copyPicture(de265_peek_next_picture(decoder->context), out);
    // The peeked picture stays the context's, so it is released only after the copy, whether that
    // succeeded or not.
    de265_release_next_picture(decoder->context);
    return copied;
}

// Damaged data is always refused, whatever libheif asks.
void setStrictDecoding(void*, int) {}

// Entries are matched by position and must follow the field order of heif_decoder_plugin. libheif
// keeps the pointer, hence an object that lives as long as the program.
const heif_decoder_plugin kPlugin = {3,
                                     pluginName,
                                     initPlugin,
                                     deinitPlugin,
                                     supportsFormat,
                                     newDecoder,
                                     freeDecoder,
                                     pushData,
                                     decodeImage,
                                     setStrictDecoding,
                                     "libde265-threads"};

}  // namespace

HevcDecoding::HevcDecoding(unsigned threads) : workers(threads), previous(decoding) {
    // Once a process; should libheif refuse it, its own plugin decodes.
    static const bool registered = heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
    static_cast<void>(registered);
    decoding = this;
}

// Restores the enclosing object, so nested ones must end in reverse order, on the thread that made
// them.
HevcDecoding::~HevcDecoding() { decoding = previous; }
