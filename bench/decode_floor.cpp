// The floor under tgawr-save's time on one file: the format's library alone
// decoding every row into a buffer (as the host's decoder asks it to), with
// none of the host's own work on the rows and nothing written.
//   decode_floor png|jpeg|tiff|ppm|bmp FILE
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <pam.h>
#include <png.h>
#include <tiffio.h>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

bool decodePng(std::FILE* file) {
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
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool decodeJpeg(std::FILE* file) {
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

bool decodeTiff(const char* path) {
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
bool decodePpm(std::FILE* file) {
    pam header{};
    pnm_readpaminit(file, &header, PAM_STRUCT_SIZE(tuple_type));
    std::vector<unsigned char> row(static_cast<std::size_t>(header.width) * header.depth * header.bytes_per_sample);
    for (int y = 0; y < header.height; ++y) {
        if (std::fread(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

bool decodeBmp(std::FILE* file) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_floor png|jpeg|tiff|ppm|bmp FILE\n");
        return 2;
    }
    const char* format = argv[1];
    if (std::strcmp(format, "tiff") == 0) return decodeTiff(argv[2]) ? 0 : 1;
    File file(std::fopen(argv[2], "rb"), std::fclose);
    if (!file) return 1;
    bool decoded = false;
    if (std::strcmp(format, "png") == 0) decoded = decodePng(file.get());
    if (std::strcmp(format, "jpeg") == 0) decoded = decodeJpeg(file.get());
    if (std::strcmp(format, "ppm") == 0) {
        pm_init(argv[0], 0);
        decoded = decodePpm(file.get());
    }
    if (std::strcmp(format, "bmp") == 0) decoded = decodeBmp(file.get());
    return decoded ? 0 : 1;
}
