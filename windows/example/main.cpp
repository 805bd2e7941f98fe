// A Windows host of the Targa writer, built from the zip alone: it loads
// tgawr.dll from beside itself and saves a 4 x 2 true-colour image with
// gamma 2.2 as example.tga, or as the file named on its command line.
#include <cstdint>
#include <cstdio>
#include <memory>

#include <ovra/file_stream.h>
#include <ovra/module_library.h>
#include <ovra/ovra_property_tags.h>

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : "example.tga";
    ovra::ModuleLibrary module;  // first made, last gone: it unloads the DLL
    if (!module.load("tgawr.dll")) {
        std::fprintf(stderr, "%s\n", module.error());
        return 1;
    }
    std::unique_ptr<OvraFileAnalyzer> analyzer(module.newOvraFileAnalyzer());
    ovra::FileStream stream(output);  // a UTF-8 name of any length
    std::unique_ptr<OvraFileWriter> writer(analyzer ? analyzer->createWriter(&stream) : nullptr);
    if (!writer || !writer->open(1)) {
        std::fprintf(stderr, "cannot create %s (system error %lu)\n", output, stream.failureCode());
        return 1;
    }
    // Every value goes by a pointer to it: 32-bit integers, and a float
    // for gamma.
    const std::int32_t width = 4, height = 2, samples = 3, bits = 8;
    const float gamma = 2.2f;
    writer->setProperty(OvraTag::ImageWidth, &width);
    writer->setProperty(OvraTag::ImageLength, &height);
    writer->setProperty(OvraTag::SamplesPerPixel, &samples);
    writer->setProperty(OvraTag::BitsPerSample, &bits);
    writer->setProperty(OvraTag::Gamma, &gamma);
    // Three samples still take four bytes a pixel in the host's row: red,
    // green, blue and one unused.
    const std::uint8_t rows[2][4 * 4] = {
        {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0},
        {0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 0, 0},
    };
    bool accepted = true;
    for (std::int32_t y = 0; y < height; ++y) accepted = writer->writeRow(y, rows[y]) == 1 && accepted;
    writer.reset();  // writes the footer and closes the stream
    if (!accepted || stream.failed()) {
        std::fprintf(stderr, "cannot write %s (system error %lu)\n", output, stream.failureCode());
        return 1;
    }
    std::printf("wrote %s\n", output);
    return 0;
}
