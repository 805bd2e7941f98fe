// The floor under tgawr-save's time on one file: the format's library alone
// decoding every row into a buffer (as the host's decoder asks it to), with
// none of the host's own work on the rows and nothing written.
//   decode_floor_FORMAT FILE, a program a format (png, jpeg, tiff, ppm, bmp,
//   heif, avif, jxl, tga, webp), each linking its own library alone
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <string_view>
#include <vector>

#include <avif/avif.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>
#include <pam.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[maybe_unused]] bool decodePng(std::FILE* file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // An interlaced image's passes each fill in pixels of every row, so
    // decoding one holds the whole image; otherwise a row is enough.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    row.resize(rowBytes * (passes > 1 ? height : 1));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data() + (passes > 1 ? rowBytes * y : 0), nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

[[maybe_unused]] bool decodeJpeg(std::FILE* file) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(std::size_t{info.output_width} * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

[[maybe_unused]] bool decodeTiff(const char* path) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> image(TIFFOpen(path, "rm"), TIFFClose);
    if (!image) return false;
    std::uint32_t height = 0;
    TIFFGetField(image.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize64(image.get())));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(image.get(), row.data(), y) != 1) return false;
    }
    return true;
}

// The header through the library; the raw rows are bytes.
[[maybe_unused]] bool decodePpm(std::FILE* file) {
    pam header{};
    pnm_readpaminit(file, &header, PAM_STRUCT_SIZE(tuple_type));
    std::vector<unsigned char> row(static_cast<std::size_t>(header.width) * header.depth * header.bytes_per_sample);
    for (int y = 0; y < header.height; ++y) {
        if (std::fread(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

[[maybe_unused]] std::vector<std::uint8_t> wholeFile(std::FILE* file) {
    std::vector<std::uint8_t> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// The whole picture into RGBA.
[[maybe_unused]] bool decodeWebp(std::FILE* file) {
    const std::vector<std::uint8_t> bytes = wholeFile(file);
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    WebPFree(pixels);
    return pixels != nullptr;
}

// The primary image into 8-bit interleaved RGB, as libheif gives it.
[[maybe_unused]] bool decodeHeif(std::FILE* file) {
    const std::vector<std::uint8_t> bytes = wholeFile(file);
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    const heif_error read = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
    const bool decoded =
        read.code == heif_error_Ok && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok;
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return decoded;
}

// The first frame, and all of it turned into 8-bit RGBA at once.
[[maybe_unused]] bool decodeAvif(std::FILE* file) {
    const std::vector<std::uint8_t> bytes = wholeFile(file);
    avifDecoder* decoder = avifDecoderCreate();
    bool decoded = avifDecoderSetIOMemory(decoder, bytes.data(), bytes.size()) == AVIF_RESULT_OK &&
                   avifDecoderParse(decoder) == AVIF_RESULT_OK && avifDecoderNextImage(decoder) == AVIF_RESULT_OK;
    if (decoded) {
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, decoder->image);
        rgb.depth = 8;
        rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_NEAREST;
        avifRGBImageAllocatePixels(&rgb);
        decoded = avifImageYUVToRGB(decoder->image, &rgb) == AVIF_RESULT_OK;
        avifRGBImageFreePixels(&rgb);
    }
    avifDecoderDestroy(decoder);
    return decoded;
}

// The first frame into 8-bit RGB, on one thread a processor.
[[maybe_unused]] bool decodeJxl(std::FILE* file) {
    const std::vector<std::uint8_t> bytes = wholeFile(file);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    void* runner = JxlThreadParallelRunnerCreate(nullptr, std::thread::hardware_concurrency());
    JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    bool decoded = false;
    for (bool going = true; going;) {
        switch (JxlDecoderProcessInput(decoder)) {
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            decoded = true;
            going = false;
            break;
        default:
            going = false;
        }
    }
    JxlThreadParallelRunnerDestroy(runner);
    JxlDecoderDestroy(decoder);
    return decoded;
}

// BMP and TGA: gdk-pixbuf's loader, fed the whole file.
[[maybe_unused]] bool decodePixbuf(std::FILE* file, const char* type) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    unsigned char chunk[1 << 16];
    bool fed = true;
    for (std::size_t got = 0; fed && (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
        fed = gdk_pixbuf_loader_write(loader, chunk, got, nullptr);
    }
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fed && closed;
}

}  // namespace

// Built once a format (DECODE_FLOOR_FORMAT), each program linking its
// format's library alone: a floor that loads every library would start
// slower than the program it measures.
constexpr std::string_view kFormat = DECODE_FLOOR_FORMAT;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_floor_%s FILE\n", DECODE_FLOOR_FORMAT);
        return 2;
    }
    if constexpr (kFormat == "tiff") {
        return decodeTiff(argv[1]) ? 0 : 1;
    } else {
        File file(std::fopen(argv[1], "rb"), std::fclose);
        if (!file) return 1;
        bool decoded = false;
        if constexpr (kFormat == "png") decoded = decodePng(file.get());
        if constexpr (kFormat == "jpeg") decoded = decodeJpeg(file.get());
        if constexpr (kFormat == "ppm") {
            pm_init(argv[0], 0);
            decoded = decodePpm(file.get());
        }
        if constexpr (kFormat == "bmp" || kFormat == "tga") decoded = decodePixbuf(file.get(), DECODE_FLOOR_FORMAT);
        if constexpr (kFormat == "heif") decoded = decodeHeif(file.get());
        if constexpr (kFormat == "avif") decoded = decodeAvif(file.get());
        if constexpr (kFormat == "jxl") decoded = decodeJxl(file.get());
        if constexpr (kFormat == "webp") decoded = decodeWebp(file.get());
        return decoded ? 0 : 1;
    }
}
