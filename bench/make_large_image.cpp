// Writes a large RGB test image row by row, in little memory, for the
// reference host's peak-memory figure:
//   make_large_image png|jpeg WIDTH HEIGHT PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <spng.h>

namespace {

void fillRow(std::vector<unsigned char>& row, unsigned width, unsigned y) {
    for (unsigned x = 0; x < width; ++x) {
        row[3 * x] = static_cast<unsigned char>(x * 255 / width);
        row[3 * x + 1] = static_cast<unsigned char>(y * 255 / (y + 1000));
        row[3 * x + 2] = static_cast<unsigned char>((x ^ y) & 0xFF);
    }
}

int writePng(std::FILE* out, unsigned width, unsigned height) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_png_file(ctx.get(), out);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);
    if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) return 1;
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (unsigned y = 0; y < height; ++y) {
        fillRow(row, width, y);
        const int e = spng_encode_row(ctx.get(), row.data(), row.size());
        if (e != 0 && e != SPNG_EOI) return 1;
    }
    return 0;
}

int writeJpeg(std::FILE* out, unsigned width, unsigned height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (unsigned y = 0; y < height; ++y) {
        fillRow(row, width, y);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_large_image png|jpeg WIDTH HEIGHT PATH\n");
        return 2;
    }
    const auto width = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return 1;
    const int status = std::strcmp(argv[1], "png") == 0 ? writePng(out, width, height) : writeJpeg(out, width, height);
    return std::fclose(out) == 0 ? status : 1;
}
