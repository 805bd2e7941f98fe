// Writes a large RGB test image row by row, in little memory: a smooth
// pattern for the reference host's peak-memory figure, or with "photo" a
// grainy render (gradients, soft shapes and sensor-like noise, as high in
// entropy as a camera's photograph) for its timings:
//   make_large_image png|jpeg|ppm WIDTH HEIGHT PATH [photo]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <spng.h>

#include <cmath>
#include <cstdint>

namespace {

bool photo = false;
unsigned rows = 0;  // the image's height, for the photo's gradient

void fillSmoothRow(std::vector<unsigned char>& row, unsigned width, unsigned y) {
    for (unsigned x = 0; x < width; ++x) {
        row[3 * x] = static_cast<unsigned char>(x * 255 / width);
        row[3 * x + 1] = static_cast<unsigned char>(y * 255 / (y + 1000));
        row[3 * x + 2] = static_cast<unsigned char>((x ^ y) & 0xFF);
    }
}

// A fixed sequence of pseudo-random numbers (xorshift), the same every run.
std::uint32_t noiseState = 2463534242u;
std::uint32_t nextNoise() {
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return noiseState;
}

// Noise of about 6 levels either side, a sum of uniform draws as a sensor's
// is roughly normal.
int grain() {
    const std::uint32_t r = nextNoise();
    return int(r & 31) + int(r >> 5 & 31) + int(r >> 10 & 31) - 46;
}

void fillPhotoRow(std::vector<unsigned char>& row, unsigned width, unsigned y) {
    const double v = double(y) / rows;
    for (unsigned x = 0; x < width; ++x) {
        const double u = double(x) / width;
        // A sky-like gradient, a few soft shapes and fine texture.
        const double shapes = 40 * std::sin(9 * u + 3 * v) * std::cos(7 * v - 2 * u) + 25 * std::sin(41 * u * v);
        const double texture = 12 * std::sin(0.37 * x + 0.11 * y) * std::sin(0.23 * y - 0.05 * x);
        const double base[3] = {70 + 120 * u + shapes + texture, 90 + 80 * (1 - v) + 0.7 * shapes - texture,
                                150 - 90 * v + 0.4 * shapes + 0.5 * texture};
        for (int c = 0; c < 3; ++c) {
            const double value = base[c] + grain();
            row[3 * x + c] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
}

void fillRow(std::vector<unsigned char>& row, unsigned width, unsigned y) {
    if (photo) {
        fillPhotoRow(row, width, y);
    } else {
        fillSmoothRow(row, width, y);
    }
}

int writePpm(std::FILE* out, unsigned width, unsigned height) {
    std::fprintf(out, "P6\n%u %u\n255\n", width, height);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (unsigned y = 0; y < height; ++y) {
        fillRow(row, width, y);
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    return 0;
}

int writePng(std::FILE* out, unsigned width, unsigned height) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_png_file(ctx.get(), out);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, photo ? 6 : 1);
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
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "photo") == 0)) {
        std::fprintf(stderr, "usage: make_large_image png|jpeg|ppm WIDTH HEIGHT PATH [photo]\n");
        return 2;
    }
    photo = argc == 6;
    const auto width = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    rows = height;
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return 1;
    const int status = std::strcmp(argv[1], "png") == 0   ? writePng(out, width, height)
                       : std::strcmp(argv[1], "ppm") == 0 ? writePpm(out, width, height)
                                                          : writeJpeg(out, width, height);
    return std::fclose(out) == 0 ? status : 1;
}
