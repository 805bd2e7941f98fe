// Writes an arithmetic-coded baseline JPEG of a coloured pattern (WIDTH x
// HEIGHT) to standard output: no Python library writes one.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: arithmetic_jpeg WIDTH HEIGHT\n");
        return 2;
    }
    // atoi answers 0 for text that is not a number, and libjpeg refuses an empty image: its
    // standard error handler prints a message and exits the program.
    const auto width = static_cast<JDIMENSION>(std::atoi(argv[1]));
    const auto height = static_cast<JDIMENSION>(std::atoi(argv[2]));
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, stdout);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Must follow jpeg_set_defaults, which chooses the entropy coder itself and would overwrite
    // this.
    info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t{width} * 3);
    for (JDIMENSION y = 0; y < height; ++y) {
        for (JDIMENSION x = 0; x < width; ++x) {
            // The casts keep the low 8 bits, so the ramps repeat: red is 252 at x = 63 and 0 again
            // at x = 64.
            row[3 * x] = static_cast<JSAMPLE>(x * 4);
            row[3 * x + 1] = static_cast<JSAMPLE>(y * 5);
            row[3 * x + 2] = static_cast<JSAMPLE>(x * y);
        }
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}
