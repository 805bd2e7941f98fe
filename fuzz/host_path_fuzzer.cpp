// The reference host's whole path from a file's bytes to the module: the
// first byte picks a format and the options, the rest is a file of that
// format, decoded by its decoder, converted to sRGB and turned upright as
// the file says, and written through the real module (loaded as the host
// loads it) into a memory stream. Any crash, leak or sanitizer report is a finding; so is a
// file written from an input that failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "colour_decoder.h"
#include "decoders/decoders.h"
#include "recording_stream.h"
#include "targa_module.h"
#include "upright_decoder.h"

namespace {

using Opener = std::unique_ptr<ImageDecoder> (*)(std::FILE*, const DecodeLimits&, std::string&);

constexpr Opener kDecoders[] = {openPngDecoder, openJpegDecoder, openTiffDecoder, openWebpDecoder,
                                openGifDecoder, openPnmDecoder,  openBmpDecoder,  openHeifDecoder,
                                openAvifDecoder, openJxlDecoder, openTgaDecoder};
constexpr unsigned kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

TargaModule& module() {
    static TargaModule* loaded = [] {
        auto* targa = new TargaModule;
        std::string error;
        if (!targa->load(TGAWR_MODULE_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return targa;
    }();
    return *loaded;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The byte modulo the decoders' count picks the decoder; bit 3 asks for a stamp; 4 and 5 the kind; 6 and
    // 7 the alpha meaning.
    const unsigned choice = data[0];
    std::unique_ptr<std::FILE, FileCloser> file(fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb"));
    if (!file) return 0;
    DecodeLimits limits;
    limits.maxPixels = 1 << 20;
    limits.maxSide = 4096;
    std::string error;
    MemoryBudget budget(std::uint64_t{64} << 20);
    limits.budget = &budget;
    std::unique_ptr<ImageDecoder> decoder = kDecoders[choice % kDecoderCount](file.get(), limits, error);
    ColourOptions colour;
    colour.threads = size % 2;  // bands on a thread of their own, or not
    ColourNote note;
    if (decoder) decoder = colourDecoder(std::move(decoder), colour, note);
    if (decoder) decoder = uprightDecoder(std::move(decoder), limits, error);
    if (!decoder) return 0;

    SaveOptions options;
    options.stamp = (choice & 8) != 0;
    options.stampSide = 1 + (choice * 37) % 255;
    options.kind = static_cast<KindChoice>((choice >> 4) % 3);
    options.alphaGiven = (choice >> 6) != 0;
    options.alpha = (choice >> 6) - 1;
    options.budget = &budget;
    RecordingStream stream;
    SaveReport report;
    bool inputFailed = false;
    const bool written = module().write(*decoder, options, stream, report, inputFailed, error);
    if (!written && !inputFailed) {
        std::fprintf(stderr, "the module refused a decoded image: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
