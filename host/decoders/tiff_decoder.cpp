// TIFF through libtiff, first directory only. Strip images of grey, grey
// with alpha, RGB, RGBA and palette are read a scanline at a time; anything
// else (tiles, separate planes, YCbCr, CMYK, ...) goes through libtiff's
// RGBA conversion, whole, within the pixel limit.
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

// libtiff reads through these, over the caller's file.
tmsize_t readFile(thandle_t handle, void* data, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(handle)));
}
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(handle);
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(file));
}
int keepFileOpen(thandle_t) { return 0; }
toff_t fileSize(thandle_t handle) {
    auto* file = static_cast<std::FILE*>(handle);
    const off_t here = ftello(file);
    fseeko(file, 0, SEEK_END);
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return static_cast<toff_t>(end < 0 ? 0 : end);
}
int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

// The first error libtiff reports, kept for the message.
int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* message = static_cast<std::string*>(userData);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *message = text;
    }
    return 1;
}
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Sample `index` of a row of samples of 1, 2, 4, 8 or 16 bits.
unsigned sampleAt(const std::uint8_t* samples, std::uint32_t index, unsigned bits) {
    if (bits == 8) return samples[index];
    if (bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, samples + 2 * index, 2);
        return value;
    }
    return packedSample(samples, index, bits);
}

// The same sample as 8 bits: 16 reduced to their high byte, 1 to 4 scaled.
std::uint8_t sampleByte(const std::uint8_t* samples, std::uint32_t index, unsigned bits) {
    const unsigned value = sampleAt(samples, index, bits);
    if (bits == 8) return static_cast<std::uint8_t>(value);
    if (bits == 16) return static_cast<std::uint8_t>(value >> 8);
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
}

class TiffDecoder final : public ImageDecoder {
public:
    // Reads the first directory; answers false with `error` set. An image
    // that cannot be read by scanlines is left to decodeWhole.
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &libraryError);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
        tiff.reset(TIFFClientOpenExt("input", "rm", file, readFile, refuseWrite, seekFile, keepFileOpen, fileSize,
                                     noMapping, noUnmapping, options.get()));
        if (!tiff) return report(error, "not a valid TIFF file");

        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        if (!withinSideLimit(width, height, limits, error)) return false;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
        if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        const std::uint32_t alphaMeaning = extraCount == 0 ? kExtraSamplesUnassociatedAlpha : extraKinds[0];

        const bool scanlines = !TIFFIsTiled(tiff.get()) && planar == PLANARCONFIG_CONTIG &&
                               (bits == 8 || bits == 16 || (bits < 8 && 8 % bits == 0));
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        if (scanlines && grey && samples == 1) {
            image = describeImage(PixelKind::Grey, width, height);
        } else if (scanlines && grey && samples == 2 && bits >= 8) {
            image = describeImage(PixelKind::Rgba, width, height);
        } else if (scanlines && photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4) && bits >= 8) {
            image = describeImage(samples == 4 ? PixelKind::Rgba : PixelKind::Rgb, width, height);
        } else if (scanlines && photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits <= 8) {
            image = describeImage(PixelKind::Palette, width, height);
            if (!readColourMap()) return report(error, "the colour map cannot be read");
        } else {
            image = describeImage(samples == 2 || samples == 4 ? PixelKind::Rgba : PixelKind::Rgb, width, height);
            // libtiff's conversion multiplies colour by an unassociated alpha.
            image.alphaMeaning = kExtraSamplesAssociatedAlpha;
            needsWhole = true;
            return true;
        }
        if (image.kind == PixelKind::Rgba) image.alphaMeaning = alphaMeaning;
        scanline.resize(static_cast<std::size_t>(TIFFScanlineSize64(tiff.get())));
        return true;
    }

    bool mustDecodeWhole() const { return needsWhole; }

    // libtiff's RGBA conversion, top row first, within the pixel limit.
    bool decodeWhole(const DecodeLimits& limits, Image& whole, std::string& error) {
        if (!withinPixelLimit(image.width, image.height, limits, error)) return false;
        char reason[1024] = {};
        if (!TIFFRGBAImageOK(tiff.get(), reason)) {
            error = std::string("a TIFF this program cannot read (") + reason + ")";
            return false;
        }
        whole = makeImage(image);
        // The raster holds red, green, blue, alpha in the bytes of each
        // 32-bit word from the lowest up: on this little-endian host, the
        // host's own order. Without alpha the fourth byte is unused.
        auto* raster = reinterpret_cast<std::uint32_t*>(whole.pixels.data());
        if (!TIFFReadRGBAImageOriented(tiff.get(), image.width, image.height, raster, ORIENTATION_TOPLEFT, 1)) {
            return report(error, "the image cannot be decoded");
        }
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (TIFFReadScanline(tiff.get(), scanline.data(), nextRow++) != 1) {
            return fail(libraryError.empty() ? "the file is truncated" : libraryError);
        }
        place(row);
        return true;
    }

private:
    bool report(std::string& error, const char* what) {
        error = libraryError.empty() ? what : std::string(what) + " (" + libraryError + ")";
        return false;
    }

    bool readColourMap() {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
        image.paletteEntries = 1u << bits;
        for (std::uint32_t i = 0; i < image.paletteEntries; ++i) {
            image.palette[i * 3] = static_cast<std::uint8_t>(blue[i] >> 8);
            image.palette[i * 3 + 1] = static_cast<std::uint8_t>(green[i] >> 8);
            image.palette[i * 3 + 2] = static_cast<std::uint8_t>(red[i] >> 8);
        }
        return true;
    }

    void place(std::uint8_t* row) const {
        const std::uint8_t* in = scanline.data();
        const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.kind == PixelKind::Grey) {
                const std::uint8_t level = sampleByte(in, x, bits);
                row[x] = inverted ? static_cast<std::uint8_t>(255 - level) : level;
            } else if (image.kind == PixelKind::Palette) {
                row[x] = static_cast<std::uint8_t>(sampleAt(in, x, bits));
            } else if (samples == 2) {
                const std::uint8_t level = sampleByte(in, 2 * x, bits);
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = inverted ? static_cast<std::uint8_t>(255 - level) : level;
                row[4 * x + 3] = sampleByte(in, 2 * x + 1, bits);
            } else {
                for (std::uint32_t c = 0; c < samples; ++c) row[4 * x + c] = sampleByte(in, samples * x + c, bits);
                if (samples == 3) row[4 * x + 3] = 255;
            }
        }
    }

    std::unique_ptr<TIFF, TiffClose> tiff;
    std::string libraryError;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint8_t> scanline;
    bool needsWhole = false;
    std::uint32_t nextRow = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openTiffDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    auto tiff = std::make_unique<TiffDecoder>();
    if (!tiff->open(file, limits, error)) return nullptr;
    if (!tiff->mustDecodeWhole()) return tiff;
    Image whole;
    if (!tiff->decodeWhole(limits, whole, error)) return nullptr;
    return std::make_unique<WholeImageDecoder>(std::move(whole));
}
