#include "tga_records.h"

#include <cstring>

#include <ovra/ovra_property_tags.h>

namespace tgawr {
namespace {

void putU16le(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32le(std::uint8_t* p, std::uint32_t value) {
    putU16le(p, value);
    putU16le(p + 2, value >> 16);
}

constexpr char kTgaSignature[] = "TRUEVISION-XFILE";
constexpr std::size_t kTgaSignatureLength = sizeof kTgaSignature - 1;
static_assert(kTgaSignatureLength == 16, "the signature has 16 characters");

}  // namespace

TgaHeader makeTgaHeader(const TgaImageLayout& layout) {
    TgaHeader h{};
    std::uint8_t imageType = kTgaImageTrueColour;
    if (layout.colourMapped) {
        imageType = kTgaImageColourMapped;
    } else if (layout.bitsPerPixel <= 8) {
        imageType = kTgaImageBlackAndWhite;
    }
    std::uint8_t descriptor = kTgaDescriptorTopToBottom;
    if (layout.bitsPerPixel == 32) descriptor |= kTgaDescriptorAlphaBits8;

    h[0] = 0;  // ID length: no image ID
    h[1] = layout.colourMapped ? kTgaHasColourMap : kTgaNoColourMap;
    h[2] = imageType;
    putU16le(&h[3], 0);  // colour map first entry index
    putU16le(&h[5], layout.colourMapped ? kTgaColourMapLength : 0);
    h[7] = layout.colourMapped ? kTgaColourMapEntryBits : 0;
    putU16le(&h[8], 0);   // X origin
    putU16le(&h[10], 0);  // Y origin
    putU16le(&h[12], layout.width);
    putU16le(&h[14], layout.height);
    h[16] = static_cast<std::uint8_t>(layout.bitsPerPixel);
    h[17] = descriptor;
    return h;
}

TgaStampPrefix makeTgaStampPrefix(std::uint32_t width, std::uint32_t height) {
    return TgaStampPrefix{static_cast<std::uint8_t>(width),
                          static_cast<std::uint8_t>(height)};
}

std::uint16_t tgaGammaNumerator(float gamma) {
    // Widened first: 1.8f is slightly below 1.8, and its product in double
    // precision truncates to 179 where a float product would round to 180.
    const double scaled = static_cast<double>(gamma) * kTgaGammaDenominator;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(scaled);
}

TgaExtensionArea makeTgaExtensionArea(const TgaExtensionFields& f) {
    TgaExtensionArea e{};
    const bool hasGamma = f.gamma > 0.0f;
    std::uint8_t attributes = kTgaAttributesNone;
    if (f.samplesPerPixel == 4) {
        attributes = f.extraSamples == kExtraSamplesAssociatedAlpha
                         ? kTgaAttributesPremultipliedAlpha
                         : kTgaAttributesAlpha;
    }

    putU16le(&e[0], kTgaExtensionAreaSize);  // extension size
    // 2: author name, 41 bytes; 43: author comments, 4 x 81 bytes;
    // 367: date and time, 6 x 2 bytes; 379: job name, 41 bytes;
    // 420: job time, 3 x 2 bytes; 426: software ID, 41 bytes;
    // 467: software version number, 2 bytes: all left zero.
    e[469] = kTgaNoSoftwareLetter;
    // 470: key colour, 4 bytes; 474: pixel aspect ratio, 2 x 2 bytes: zero.
    putU16le(&e[478], hasGamma ? tgaGammaNumerator(f.gamma) : 0);
    putU16le(&e[480], hasGamma ? kTgaGammaDenominator : 0);
    putU32le(&e[482], 0);  // colour correction offset
    putU32le(&e[486], f.postageStamp > 1 ? f.postageStamp : 0);
    putU32le(&e[490], 0);  // scan line offset
    e[494] = attributes;
    return e;
}

TgaFooter makeTgaFooter(std::uint32_t extensionOffset) {
    TgaFooter f{};
    putU32le(&f[0], extensionOffset);
    putU32le(&f[4], 0);  // developer directory offset
    std::memcpy(&f[8], kTgaSignature, kTgaSignatureLength);
    f[24] = '.';
    f[25] = 0;
    return f;
}

}  // namespace tgawr
