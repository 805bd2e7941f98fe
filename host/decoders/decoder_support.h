// What the decoders share: the size checks made before anything is
// allocated, reading a whole file, memory for an image held whole that
// follows its data and the run's budget, and a decoder that hands out the
// rows of an image held in memory, for formats that must be decoded at once.
#ifndef TGAWR_HOST_DECODERS_DECODER_SUPPORT_H
#define TGAWR_HOST_DECODERS_DECODER_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_decoder.h"

// Sample `index` of a row of 1, 2 or 4-bit samples, packed from the high
// bits of each byte, as PNG and TIFF pack them.
inline unsigned packedSample(const std::uint8_t* samples, std::uint32_t index, unsigned bits) {
    const unsigned perByte = 8 / bits;
    return samples[index / perByte] >> (8 - bits * (index % perByte + 1)) & ((1u << bits) - 1);
}

// A file's little-endian fields of 16 and 32 bits, as BMP and TGA store them.
inline std::uint32_t le16(const std::uint8_t* bytes) { return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8; }
inline std::uint32_t le32(const std::uint8_t* bytes) { return le16(bytes) | le16(bytes + 2) << 16; }

// Opens a decoder of the format over `source` (a file, or its bytes read
// whole); null, with `error`, when the file is refused.
template <typename Decoder, typename Source>
std::unique_ptr<ImageDecoder> openDecoder(Source source, const DecodeLimits& limits, std::string& error) {
    auto decoder = std::make_unique<Decoder>();
    if (!decoder->open(std::move(source), limits, error)) return nullptr;
    return decoder;
}

// Sets `error` and answers false, for a decoder's open.
inline bool failWith(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

// What a colour ink and black leave of white, each given as what it leaves
// alone (255: no ink): the two multiplied, in 8 bits.
inline std::uint8_t inksLeave(unsigned colourLeft, unsigned blackLeft) {
    return static_cast<std::uint8_t>((colourLeft * blackLeft + 127) / 255);
}

// One pixel of cyan, magenta, yellow and black inks (0: none) as the red,
// green and blue they leave of white; `rgb` may be `inks` itself.
inline void inksToRgb(const std::uint8_t* inks, std::uint8_t* rgb) {
    const unsigned blackLeft = 255u - inks[3];
    for (int c = 0; c < 3; ++c) rgb[c] = inksLeave(255u - inks[c], blackLeft);
}

// Whether an ICC profile's header names this colour space ("CMYK", "RGB ").
inline bool iccColourSpaceIs(const std::vector<std::uint8_t>& profile, const char space[5]) {
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, space, 4) == 0;
}

// The decoders' word loops (widenRgb's, the TIFF decoder's) read and write
// little-endian words.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the decoders' word loops are written for little-endian processors"
#endif

// Widens `width` red, green, blue triples of 8-bit samples into opaque
// four-byte pixels.
void widenRgb(const std::uint8_t* in, std::uint8_t* row, std::uint32_t width);

// Answers false, with the reason in `error`, for an image without pixels or
// with a side longer than the output can take. Every decoder asks this as
// soon as it knows the size.
bool withinSideLimit(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits, std::string& error);

// Answers false, with the reason in `error`, for an image of more pixels
// than the limit allows to hold.
bool withinPixelLimit(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits, std::string& error);

// Answers false, with the reason in `error`, for colours coded with a
// high-dynamic-range transfer (PQ or HLG): 8 bits cannot show them, and
// written as they are they would look dim and flat.
bool standardDynamicRange(const ColourDescription& colour, std::string& error);

// A sample of `bits` bits scaled to 8, rounded.
inline std::uint8_t to8Bits(unsigned value, unsigned bits) {
    const unsigned most = (1u << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + most / 2) / most);
}

// Reads the file from where it stands to its end, the bytes taken from the
// run's budget into `hold` as they come; false with `error` when reading
// fails, the file holds more than `maxBytes` or the budget refuses them.
bool readWholeFile(std::FILE* file, std::uint64_t maxBytes, MemoryHold& hold, const DecodeLimits& limits,
                   std::vector<std::uint8_t>& bytes, std::string& error);

// The pixels of an image held whole, in memory taken from the run's budget
// and allocated untouched: pages become resident only as a decoder fills
// its rows, so a file that claims a large image and fails early costs what
// it filled, not what it claimed.
class HeldPixels {
public:
    // Holds `height` rows of `rowBytes` for an image `width` pixels wide;
    // false with `error` when the pixel limit or the budget refuses them, or
    // memory runs out.
    bool hold(std::uint64_t rowBytes, std::uint32_t width, std::uint32_t height, const DecodeLimits& limits,
              std::string& error);
    std::uint8_t* row(std::uint32_t y) { return bytes.get() + rowSize * y; }
    std::uint8_t* data() { return bytes.get(); }
    std::size_t size() const { return rowSize * rows; }

private:
    MemoryHold budgetHold;  // declared first: given back once the bytes are freed
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t rowSize = 0;
    std::uint32_t rows = 0;
};

// Takes `bytes` from the run's budget into `hold`; false with `error` when
// the budget can never give them.
bool takeFromBudget(MemoryHold& hold, std::uint64_t bytes, const DecodeLimits& limits, std::string& error);

class WholeImageDecoder final : public ImageDecoder {
public:
    explicit WholeImageDecoder(Image decoded);
    bool readRow(std::uint8_t* row) override;

private:
    Image pixels;
    std::uint32_t next = 0;
};

#endif
