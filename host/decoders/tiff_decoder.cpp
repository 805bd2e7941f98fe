// TIFF and BigTIFF through libtiff, first directory only. Grey, RGB and
// palette images are read as stored, a band of rows at a time, whatever
// their layout: scanlines of contiguous strips, strips of separate planes,
// or tiles. Samples are unsigned or signed integers or IEEE floats. What
// needs a colour conversion (YCbCr, CMYK, old JPEG, CIE L*a*b*, ...) goes
// through libtiff's RGBA conversion, a strip or a row of tiles at a time.
// The rows always come as stored; the Orientation tag is only reported.
#include <sys/mman.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Mapping, asked for only where libtiff reads uncompressed tiles correctly
// no other way; a file that cannot be mapped is read.
int mapFile(thandle_t handle, void** base, toff_t* size) {
    const int descriptor = fileno(static_cast<std::FILE*>(handle));
    const toff_t length = fileSize(handle);
    if (descriptor < 0 || length == 0 || length > SIZE_MAX) return 0;
    void* map = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (map == MAP_FAILED) return 0;
    *base = map;
    *size = length;
    return 1;
}
void unmapFile(thandle_t, void* base, toff_t size) { munmap(base, static_cast<std::size_t>(size)); }

// The tags whose loss changes the pixels: libtiff only warns when it
// ignores a damaged one, and this decoder refuses the file then.
const ttag_t kRequiredTags[] = {
    TIFFTAG_IMAGEWIDTH,     TIFFTAG_IMAGELENGTH,   TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,    TIFFTAG_FILLORDER,     TIFFTAG_STRIPOFFSETS,  TIFFTAG_ORIENTATION,
    TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_ROWSPERSTRIP, TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_PLANARCONFIG,
    TIFFTAG_COLORMAP,       TIFFTAG_TILEWIDTH,     TIFFTAG_TILELENGTH,    TIFFTAG_TILEOFFSETS,
    TIFFTAG_TILEBYTECOUNTS, TIFFTAG_EXTRASAMPLES,  TIFFTAG_SAMPLEFORMAT,  TIFFTAG_YCBCRSUBSAMPLING,
    TIFFTAG_INKSET,
};

// What libtiff said: its first error, and whether a warning is one.
struct LibraryMessages {
    std::string error;
    // Once pixels are being read, a warning is about damaged data.
    bool reading = false;
};

void keep(LibraryMessages& messages, const char* format, va_list arguments) {
    if (!messages.error.empty()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    messages.error = text;
}

int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    keep(*static_cast<LibraryMessages*>(userData), format, arguments);
    return 1;
}

// The tag a warning names, in the quotes libtiff puts around it.
bool namesRequiredTag(TIFF* tiff, const std::string& text) {
    const std::size_t open = text.find('"');
    const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (tiff == nullptr || close == std::string::npos) return false;
    const std::string name = text.substr(open + 1, close - open - 1);
    for (const ttag_t tag : kRequiredTags) {
        const TIFFField* field = TIFFFieldWithTag(tiff, tag);
        if (field != nullptr && name == TIFFFieldName(field)) return true;
    }
    return false;
}

// Whether a warning says what libtiff guessed of the samples, which the
// tags do not describe: the colour samples and the extra ones do not add up
// to SamplesPerPixel, or Photometric is missing.
bool guessesSamples(const char* text) {
    return std::strstr(text, "doesn't match SamplesPerPixel") != nullptr ||
           std::strstr(text, "Photometric tag is missing") != nullptr;
}

// libtiff's warning, on first reading an old-style JPEG file, that the
// scheme is deprecated: nothing about this file's data.
bool deprecatesOldJpeg(const char* text) {
    return std::strstr(text, "old-style JPEG compression mode") != nullptr;
}

int judgeWarning(TIFF* tiff, void* userData, const char*, const char* format, va_list arguments) {
    auto& messages = *static_cast<LibraryMessages*>(userData);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // A damaged tag the pixels depend on is "ignored", or libtiff says it is
    // "ignoring" it and computing another value.
    const bool ignoresRequiredTag = std::strstr(text, "ignor") != nullptr && namesRequiredTag(tiff, text);
    if (messages.error.empty() &&
        ((messages.reading && !deprecatesOldJpeg(text)) || ignoresRequiredTag || guessesSamples(text))) {
        messages.error = text;
    }
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

template <typename Word>
Word wordAt(const std::uint8_t* samples, std::uint32_t index) {
    Word value;
    std::memcpy(&value, samples + sizeof(Word) * index, sizeof(Word));
    return value;
}

// A float of 1 sign bit, a 5-bit exponent (bias 15) and a 10-bit mantissa.
float halfFloat(std::uint16_t bits) {
    const int exponent = bits >> 10 & 0x1f;
    const int mantissa = bits & 0x3ff;
    const float magnitude = exponent == 0    ? std::ldexp(static_cast<float>(mantissa), -24)
                            : exponent == 31 ? (mantissa == 0 ? INFINITY : NAN)
                                             : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return bits & 0x8000 ? -magnitude : magnitude;
}

// libtiff's 24-bit float: 1 sign bit, a 7-bit exponent (bias 63) and a
// 16-bit mantissa, in the host's byte order once read.
float float24(const std::uint8_t* bytes) {
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
    const int exponent = bits >> 16 & 0x7f;
    const std::uint32_t mantissa = bits & 0xffff;
    const float magnitude = exponent == 0     ? 0.0f
                            : exponent == 127 ? (mantissa == 0 ? INFINITY : NAN)
                                              : std::ldexp(static_cast<float>(mantissa | 0x10000), exponent - 79);
    return bits & 0x800000 ? -magnitude : magnitude;
}

// A float sample as 8 bits: 0 to 1 clamped, rounded.
std::uint8_t floatLevel(double value) {
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= 1.0) return 255;
    return static_cast<std::uint8_t>(value * 255.0 + 0.5);
}

// The `bits`-bit value at sample `index` of samples packed from the high
// bit of each byte on, as TIFF packs samples that are not whole bytes.
std::uint32_t bitsAt(const std::uint8_t* samples, std::uint64_t index, unsigned bits) {
    std::uint64_t at = index * bits;
    std::uint32_t value = 0;
    for (unsigned left = bits; left > 0;) {
        const auto bit = static_cast<unsigned>(at % 8);
        const unsigned take = std::min(8 - bit, left);
        value = value << take | (samples[at / 8] >> (8 - bit - take) & ((1u << take) - 1));
        at += take;
        left -= take;
    }
    return value;
}

// Copies `count` bits from bit `from` of `in` to bit `to` of `out`, high
// bits first: tiles whose rows do not end on a byte.
void copyBits(const std::uint8_t* in, std::uint64_t from, std::uint8_t* out, std::uint64_t to, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i, ++from, ++to) {
        const auto mask = static_cast<std::uint8_t>(0x80u >> (to % 8));
        const bool set = (in[from / 8] >> (7 - from % 8) & 1u) != 0;
        out[to / 8] = static_cast<std::uint8_t>(set ? out[to / 8] | mask : out[to / 8] & ~mask);
    }
}

// The high bytes of `count` 16-bit words in the host's order (little-endian
// here), each XORed with `flip`: sixteen at a time where SSE2 is there.
void highBytes(const std::uint8_t* words, std::size_t count, unsigned flip, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i flips = _mm_set1_epi16(static_cast<short>(flip));
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i + 16));
        const __m128i packed = _mm_packus_epi16(_mm_xor_si128(_mm_srli_epi16(low, 8), flips),
                                                _mm_xor_si128(_mm_srli_epi16(high, 8), flips));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<std::uint8_t>(words[2 * i + 1] ^ flip);
}

// How a TIFF stores one sample, and its value as 8 bits.
struct SampleCoding {
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;

    bool readable() const {
        switch (format) {
            case SAMPLEFORMAT_UINT:
                return bits >= 1 && bits <= 32;
            case SAMPLEFORMAT_INT:
                return bits == 8 || bits == 16 || bits == 32;
            case SAMPLEFORMAT_IEEEFP:
                return bits == 16 || bits == 24 || bits == 32 || bits == 64;
            default:
                return false;
        }
    }

    // The stored value of an unsigned sample, for palette indices.
    unsigned index(const std::uint8_t* samples, std::uint32_t at) const {
        return bits == 8 ? samples[at] : bitsAt(samples, at, bits);
    }

    // Unsigned samples reduced to their high byte (fewer than 8 bits
    // scaled), signed ones offset to unsigned first, floats clamped to 0..1.
    // Samples of 16, 24 and 32 bits are words in the host's order once
    // read; those of other widths stay packed.
    std::uint8_t level(const std::uint8_t* samples, std::uint32_t at) const {
        if (format == SAMPLEFORMAT_IEEEFP) {
            switch (bits) {
                case 16: return floatLevel(halfFloat(wordAt<std::uint16_t>(samples, at)));
                case 24: return floatLevel(float24(samples + 3 * std::size_t{at}));
                case 32: return floatLevel(wordAt<float>(samples, at));
                default: return floatLevel(wordAt<double>(samples, at));
            }
        }
        const bool offset = format == SAMPLEFORMAT_INT;
        switch (bits) {
            case 8: return static_cast<std::uint8_t>(samples[at] ^ (offset ? 0x80u : 0u));
            case 16: return static_cast<std::uint8_t>((wordAt<std::uint16_t>(samples, at) ^ (offset ? 0x8000u : 0u)) >> 8);
            case 32: return static_cast<std::uint8_t>((wordAt<std::uint32_t>(samples, at) ^ (offset ? 0x80000000u : 0u)) >> 24);
            case 24: return samples[3 * std::size_t{at} + 2];
            default: break;
        }
        const std::uint32_t value = bitsAt(samples, at, bits);
        if (bits > 8) return static_cast<std::uint8_t>(value >> (bits - 8));
        return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
    }

    // level() of the `width` samples from `first`, `step` apart, into every
    // `stride`th byte of `out`: the common integer widths chosen once a row,
    // not once a sample.
    void levels(const std::uint8_t* samples, std::uint32_t first, std::uint32_t step, std::uint32_t width,
                std::uint8_t* out, std::size_t stride) const {
        const auto each = [&](auto level) {
            for (std::uint32_t x = 0, at = first; x < width; ++x, at += step) out[x * stride] = level(at);
        };
        const bool offset = format == SAMPLEFORMAT_INT;
        switch (format == SAMPLEFORMAT_IEEEFP ? 0 : bits) {
            case 8: {
                const unsigned flip = offset ? 0x80u : 0u;
                return each([&](std::uint32_t at) { return static_cast<std::uint8_t>(samples[at] ^ flip); });
            }
            case 16: {
                const unsigned flip = offset ? 0x8000u : 0u;
                if (step == 1 && stride == 1) return highBytes(samples + 2 * std::size_t{first}, width, flip >> 8, out);
                return each([&](std::uint32_t at) {
                    return static_cast<std::uint8_t>((wordAt<std::uint16_t>(samples, at) ^ flip) >> 8);
                });
            }
            case 32: {
                const std::uint32_t flip = offset ? 0x80000000u : 0u;
                return each([&](std::uint32_t at) {
                    return static_cast<std::uint8_t>((wordAt<std::uint32_t>(samples, at) ^ flip) >> 24);
                });
            }
            default:
                return each([&](std::uint32_t at) { return level(samples, at); });
        }
    }
};

// Contiguous strips up to this size are read whole, which libtiff decodes
// in one go (deflate through libdeflate) rather than a row at a time.
constexpr std::uint64_t kMostStripBytes = 16 << 20;

// How the pixels are read from the file.
enum class Layout {
    Scanlines,  // contiguous strips too large to hold, a row at a time
    Strips,     // strips read whole: a strip of every plane
    Tiles,      // a row of tiles of every plane
    Converted,  // libtiff's RGBA conversion, a strip or a row of tiles
};

class TiffDecoder final : public ImageDecoder {
public:
    ~TiffDecoder() override {
        if (converting) TIFFRGBAImageEnd(&conversion);
    }

    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        if (!openLibrary(file, "rm", error)) return false;
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        if (!withinSideLimit(width, height, limits, error)) return false;
        if (!describe(width, height, error)) return false;
        // Uncompressed tiles are read wrongly unless the file is mapped.
        if (layout == Layout::Converted && TIFFIsTiled(tiff.get())) {
            tiff.reset();
            if (std::fseek(file, 0, SEEK_SET) != 0 || !openLibrary(file, "r", error)) return false;
        }
        return prepare(limits, error);
    }

    bool readRow(std::uint8_t* row) override {
        const std::uint32_t y = nextRow;
        if (y >= image.height) return fail("no more rows");
        if (y >= bandFirst + bandRows || y < bandFirst || bandRows == 0) {
            if (!readBand(y)) return fail(libraryError.error.empty() ? "the file is truncated" : libraryError.error);
        }
        if (!libraryError.error.empty()) return fail(libraryError.error);
        ++nextRow;
        place(y - bandFirst, row);
        return true;
    }

private:
    bool openLibrary(std::FILE* file, const char* mode, std::string& error) {
        std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &libraryError);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), judgeWarning, &libraryError);
        tiff.reset(TIFFClientOpenExt("input", mode, file, readFile, refuseWrite, seekFile, keepFileOpen, fileSize,
                                     mapFile, unmapFile, options.get()));
        if (!tiff || !libraryError.error.empty()) return report(error, "not a valid TIFF file");
        return true;
    }

    // The kind of image the file becomes, and how its rows are read.
    bool describe(std::uint32_t width, std::uint32_t height, std::string& error) {
        TIFF* file = tiff.get();
        TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &coding.bits);
        TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLEFORMAT, &coding.format);
        if (coding.format == SAMPLEFORMAT_VOID) coding.format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(file, TIFFTAG_PLANARCONFIG, &planar);
        if (!TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric)) {
            return failWith(error, "not a valid TIFF file (it has no Photometric tag to say what its samples are)");
        }
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(file, TIFFTAG_ORIENTATION, &orientation);
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(file, TIFFTAG_COMPRESSION, &compression);
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(file, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

        std::vector<std::uint8_t> profile;
        std::uint32_t profileSize = 0;
        void* profileData = nullptr;
        if (TIFFGetField(file, TIFFTAG_ICCPROFILE, &profileSize, &profileData) != 0 && profileData != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(profileData);
            profile.assign(bytes, bytes + profileSize);
        }
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(file, TIFFTAG_INKSET, &inkSet);
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        cmyk = photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK;
        // CMYK with a CMYK profile hands out its inks, for the profile to
        // convert.
        const bool inks = cmyk && samples == 4 && iccColourSpaceIs(profile, "CMYK");
        const bool native = (grey || photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE || cmyk) &&
                            compression != COMPRESSION_OJPEG;
        const std::uint16_t colours = photometric == PHOTOMETRIC_RGB ? 3 : cmyk ? 4 : 1;
        // The alpha sample: the first extra sample said to be alpha, else
        // the first extra sample, as straight alpha unless the file says
        // otherwise.
        int alpha = -1;
        std::uint32_t alphaMeaning = kExtraSamplesUnassociatedAlpha;
        for (std::uint16_t i = 0; i < extraCount && colours + i < samples && alpha < 0; ++i) {
            if (extraKinds[i] == EXTRASAMPLE_ASSOCALPHA || extraKinds[i] == EXTRASAMPLE_UNASSALPHA) {
                alpha = colours + i;
                alphaMeaning = extraKinds[i];
            }
        }
        if (native && alpha < 0 && samples > colours) {
            alpha = colours;
            if (extraCount > 0) alphaMeaning = extraKinds[0];
        }

        if (!native) {
            layout = Layout::Converted;
            if (alpha >= 0) {
                error = "a TIFF whose colours need converting and that has alpha, which this program does not read";
                return false;
            }
            image = describeImage(PixelKind::Rgb, width, height);
        } else if (samples < colours || !coding.readable()) {
            error = "a TIFF of " + std::to_string(samples) + " samples of " + std::to_string(coding.bits) +
                    " bits (sample format " + std::to_string(coding.format) + "), which this program does not read";
            return false;
        } else if (photometric == PHOTOMETRIC_PALETTE) {
            if (samples != (alpha >= 0 ? 2 : 1) || coding.format != SAMPLEFORMAT_UINT || coding.bits > 8) {
                error = "a palette TIFF of " + std::to_string(samples) + " samples of " +
                        std::to_string(coding.bits) + " bits, which this program does not read";
                return false;
            }
            // With alpha, the colours are looked up here.
            image = describeImage(alpha >= 0 ? PixelKind::Rgba : PixelKind::Palette, width, height);
            if (!readColourMap()) return report(error, "the colour map cannot be read");
            if (alpha >= 0) image.alphaMeaning = alphaMeaning;
        } else {
            image = describeImage(alpha >= 0 ? PixelKind::Rgba : colours == 1 ? PixelKind::Grey : PixelKind::Rgb,
                                  width, height);
            if (alpha >= 0) image.alphaMeaning = alphaMeaning;
        }
        image.colour.iccProfile = std::move(profile);
        image.colour.inks = inks && native;
        for (std::uint16_t c = 0; c < colours; ++c) channels.push_back(c);
        if (alpha >= 0 && native) channels.push_back(static_cast<std::uint16_t>(alpha));
        image.orientation = orientation >= 1 && orientation <= 8 ? static_cast<std::uint8_t>(orientation) : 1;
        if (layout == Layout::Converted) return true;
        layout = TIFFIsTiled(file) ? Layout::Tiles : planar == PLANARCONFIG_SEPARATE ? Layout::Strips : Layout::Scanlines;
        return true;
    }

    // The buffers of a band and a tile, within the pixel limit and the budget.
    bool prepare(const DecodeLimits& limits, std::string& error) {
        TIFF* file = tiff.get();
        if (layout == Layout::Scanlines) {
            std::uint32_t perStrip = 0;
            TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &perStrip);
            const std::uint64_t stripBytes =
                static_cast<std::uint64_t>(TIFFScanlineSize64(file)) * std::min(perStrip, image.height);
            if (perStrip > 0 && stripBytes <= kMostStripBytes) layout = Layout::Strips;
        }
        std::uint32_t tall = 1;
        if (layout == Layout::Tiles) {
            TIFFGetField(file, TIFFTAG_TILELENGTH, &tall);
        } else if (layout != Layout::Scanlines) {
            TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &tall);
        }
        if (layout == Layout::Converted && TIFFIsTiled(file)) TIFFGetField(file, TIFFTAG_TILELENGTH, &tall);
        bandCapacity = tall == 0 || tall > image.height ? image.height : tall;
        planes = layout == Layout::Scanlines || layout == Layout::Converted || planar != PLANARCONFIG_SEPARATE
                     ? 1
                     : samples;
        planeRowBytes = layout == Layout::Converted ? std::uint64_t{image.width} * 4
                                                    : static_cast<std::uint64_t>(TIFFScanlineSize64(file));
        if (planeRowBytes == 0) return report(error, "the rows cannot be read");
        if (!band.hold(planeRowBytes * planes, image.width, bandCapacity, limits, error)) {
            return false;
        }
        if (layout == Layout::Tiles) {
            std::uint32_t tileLength = 0;
            TIFFGetField(file, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(file, TIFFTAG_TILELENGTH, &tileLength);
            tileRowBytes = static_cast<std::uint64_t>(TIFFTileRowSize64(file));
            if (tileWidth == 0 || tileRowBytes == 0 ||
                static_cast<std::uint64_t>(TIFFTileSize64(file)) != tileRowBytes * tileLength) {
                return report(error, "the tiles cannot be read");
            }
            if (!tile.hold(tileRowBytes, tileWidth, tileLength, limits, error)) return false;
        }
        if (planes > 1 || coding.bits != 8 || coding.format != SAMPLEFORMAT_UINT || samples != channels.size()) {
            levels.resize(std::size_t{image.width} * channels.size());
        }
        // The alpha sample, one of the extra ones after the colours, is then the last.
        samplesInOrder = planes == 1 && samples == channels.size();
        if (layout == Layout::Converted) return beginConversion(error);
        return true;
    }

    bool beginConversion(std::string& error) {
        char reason[1024] = {};
        if (!TIFFRGBAImageOK(tiff.get(), reason) || !TIFFRGBAImageBegin(&conversion, tiff.get(), 0, reason)) {
            error = std::string("a TIFF this program cannot read (") + reason + ")";
            return false;
        }
        converting = true;
        // The rows as stored, not turned to the orientation.
        conversion.req_orientation = conversion.orientation;
        return true;
    }

    bool report(std::string& error, const char* what) {
        error = libraryError.error.empty() ? what : std::string(what) + " (" + libraryError.error + ")";
        return false;
    }

    bool readColourMap() {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
        const std::uint32_t entries = 1u << coding.bits;
        for (std::uint32_t i = 0; i < entries; ++i) {
            colourMap[i][0] = static_cast<std::uint8_t>(red[i] >> 8);
            colourMap[i][1] = static_cast<std::uint8_t>(green[i] >> 8);
            colourMap[i][2] = static_cast<std::uint8_t>(blue[i] >> 8);
        }
        if (image.kind != PixelKind::Palette) return true;
        image.paletteEntries = entries;
        for (std::uint32_t i = 0; i < entries; ++i) {
            for (std::uint32_t c = 0; c < 3; ++c) image.palette[i * 3 + c] = colourMap[i][2 - c];
        }
        return true;
    }

    std::uint8_t* planeRow(std::uint32_t plane, std::uint32_t rowInBand) {
        return band.data() + planeRowBytes * (std::uint64_t{bandCapacity} * plane + rowInBand);
    }

    // Reads the band of rows that begins with row `first`.
    bool readBand(std::uint32_t first) {
        libraryError.reading = true;
        TIFF* file = tiff.get();
        bandFirst = first;
        bandRows = std::min(bandCapacity, image.height - first);
        const auto rowBytes = static_cast<tmsize_t>(planeRowBytes);
        switch (layout) {
            case Layout::Scanlines:
                return TIFFReadScanline(file, band.data(), first, 0) == 1;
            case Layout::Strips:
                for (std::uint32_t plane = 0; plane < planes; ++plane) {
                    const tmsize_t wanted = rowBytes * bandRows;
                    if (TIFFReadEncodedStrip(file, TIFFComputeStrip(file, first, static_cast<std::uint16_t>(plane)),
                                             planeRow(plane, 0), wanted) < wanted) {
                        return false;
                    }
                }
                return true;
            case Layout::Tiles: {
                const auto tileBytes = static_cast<tmsize_t>(tile.size());
                const std::uint64_t samplesAcross = planes == 1 ? samples : 1;
                for (std::uint32_t plane = 0; plane < planes; ++plane) {
                    for (std::uint32_t x = 0; x < image.width; x += tileWidth) {
                        if (TIFFReadTile(file, tile.data(), x, first, 0, static_cast<std::uint16_t>(plane)) != tileBytes) {
                            return false;
                        }
                        // Tiles should be multiples of 16 pixels wide, each
                        // starting on a byte; some are not.
                        const std::uint64_t bitsAcross = samplesAcross * coding.bits;
                        const std::uint64_t atBit = x * bitsAcross;
                        if (atBit % 8 != 0 || tileWidth * bitsAcross % 8 != 0) {
                            const std::uint64_t count = std::min<std::uint64_t>(tileWidth, image.width - x) * bitsAcross;
                            for (std::uint32_t r = 0; r < bandRows; ++r) {
                                copyBits(tile.row(r), 0, planeRow(plane, r), atBit, count);
                            }
                            continue;
                        }
                        const std::uint64_t at = atBit / 8;
                        const std::uint64_t length = std::min(tileRowBytes, planeRowBytes - at);
                        for (std::uint32_t r = 0; r < bandRows; ++r) {
                            std::memcpy(planeRow(plane, r) + at, tile.row(r), length);
                        }
                    }
                }
                return true;
            }
            case Layout::Converted:
                conversion.row_offset = static_cast<int>(first);
                return TIFFRGBAImageGet(&conversion, reinterpret_cast<std::uint32_t*>(band.data()), image.width,
                                        bandRows) != 0;
        }
        return false;
    }

    // The samples of output channel `channel` in row `rowInBand`: where its
    // first sample is and how far apart they are.
    const std::uint8_t* channelRow(std::size_t channel, std::uint32_t rowInBand, std::uint32_t& first,
                                   std::uint32_t& step) {
        if (planes == 1) {
            first = channels[channel];
            step = samples;
            return planeRow(0, rowInBand);
        }
        first = 0;
        step = 1;
        return planeRow(channels[channel], rowInBand);
    }

    void place(std::uint32_t rowInBand, std::uint8_t* row) {
        const std::uint32_t width = image.width;
        if (layout == Layout::Converted) {
            // The raster holds red, green, blue, alpha in the bytes of each
            // 32-bit word from the lowest up: on this little-endian host,
            // the host's own order. Without alpha the fourth byte is unused.
            std::memcpy(row, planeRow(0, rowInBand), std::size_t{width} * 4);
            return;
        }
        std::uint32_t first = 0, step = 1;
        if (photometric == PHOTOMETRIC_PALETTE) {
            const std::uint8_t* in = channelRow(0, rowInBand, first, step);
            if (image.kind == PixelKind::Palette) {
                for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(coding.index(in, x));
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x) {
                std::memcpy(row + 4 * std::size_t{x}, colourMap[coding.index(in, first + step * x)], 3);
            }
            std::uint32_t alphaFirst = 0, alphaStep = 1;
            const std::uint8_t* alphas = channelRow(1, rowInBand, alphaFirst, alphaStep);
            coding.levels(alphas, alphaFirst, alphaStep, width, row + 3, 4);
            return;
        }
        // Each channel's samples as 8 bits, pixel after pixel; 8-bit
        // unsigned samples of exactly these channels are that already.
        const std::size_t count = channels.size();
        const std::uint8_t* in = planeRow(0, rowInBand);
        if (!levels.empty() && samplesInOrder) {
            coding.levels(in, 0, 1, width * static_cast<std::uint32_t>(count), levels.data(), 1);
            in = levels.data();
        } else if (!levels.empty()) {
            for (std::size_t c = 0; c < count; ++c) {
                const std::uint8_t* samplesOf = channelRow(c, rowInBand, first, step);
                coding.levels(samplesOf, first, step, width, levels.data() + c, count);
            }
            in = levels.data();
        }
        // Inks with a profile of theirs pass as stored, four bytes a pixel,
        // for the colour stage.
        if (cmyk && !image.colour.inks) {
            for (std::uint32_t x = 0; x < width; ++x, in += count, row += 4) {
                inksToRgb(in, row);
                row[3] = count == 5 ? in[4] : 255;
            }
            return;
        }
        const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
        const auto grey = [inverted](std::uint8_t level) { return inverted ? static_cast<std::uint8_t>(255 - level) : level; };
        switch (count) {
            case 1:
                for (std::uint32_t x = 0; x < width; ++x) row[x] = grey(in[x]);
                break;
            case 2:
                for (std::uint32_t x = 0; x < width; ++x, in += 2, row += 4) {
                    row[0] = row[1] = row[2] = grey(in[0]);
                    row[3] = in[1];
                }
                break;
            case 3:
                widenRgb(in, row, width);
                break;
            default:
                std::memcpy(row, in, std::size_t{width} * 4);
                break;
        }
    }

    std::unique_ptr<TIFF, TiffClose> tiff;
    LibraryMessages libraryError;
    SampleCoding coding;
    std::uint16_t samples = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool cmyk = false;  // four inks, read here
    std::uint8_t colourMap[256][3] = {};  // a palette's red, green, blue
    // The file's sample of each channel of the output: the colours, then alpha.
    std::vector<std::uint16_t> channels;
    Layout layout = Layout::Scanlines;
    TIFFRGBAImage conversion{};
    bool converting = false;

    std::uint32_t planes = 1;
    std::uint64_t planeRowBytes = 0;
    std::uint32_t tileWidth = 0;
    std::uint64_t tileRowBytes = 0;
    // Held untouched, from the run's budget: a header that claims more than
    // the data holds costs what the data fills.
    HeldPixels band;  // every plane's rows, one plane after another
    HeldPixels tile;
    std::uint32_t bandCapacity = 1;
    std::uint32_t bandFirst = 0;
    std::uint32_t bandRows = 0;
    std::vector<std::uint8_t> levels;
    // The output's channels are the file's samples of a pixel, in order.
    bool samplesInOrder = false;
    std::uint32_t nextRow = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openTiffDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<TiffDecoder>(file, limits, error);
}
