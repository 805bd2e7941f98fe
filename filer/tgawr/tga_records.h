// The Targa 2.0 records that the writer emits, each built as little-endian
// bytes from plain values.
#ifndef TGAWR_TGA_RECORDS_H
#define TGAWR_TGA_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace tgawr {

constexpr std::size_t kTgaHeaderSize = 18;
constexpr std::size_t kTgaColourMapSize = 256 * 3;
constexpr std::size_t kTgaStampPrefixSize = 2;
constexpr std::size_t kTgaExtensionAreaSize = 495;
constexpr std::size_t kTgaFooterSize = 26;

// Header field values.
constexpr std::uint8_t kTgaNoColourMap = 0;
constexpr std::uint8_t kTgaHasColourMap = 1;
constexpr std::uint8_t kTgaImageColourMapped = 1;
constexpr std::uint8_t kTgaImageTrueColour = 2;
constexpr std::uint8_t kTgaImageBlackAndWhite = 3;
constexpr std::uint16_t kTgaColourMapLength = 256;
constexpr std::uint8_t kTgaColourMapEntryBits = 24;
constexpr std::uint8_t kTgaDescriptorTopToBottom = 0x20;
constexpr std::uint8_t kTgaDescriptorAlphaBits8 = 0x08;

// Extension area field values.
constexpr std::uint8_t kTgaNoSoftwareLetter = ' ';
constexpr std::uint16_t kTgaGammaDenominator = 100;
constexpr std::uint8_t kTgaAttributesNone = 0;
constexpr std::uint8_t kTgaAttributesAlpha = 3;
constexpr std::uint8_t kTgaAttributesPremultipliedAlpha = 4;

using TgaHeader = std::array<std::uint8_t, kTgaHeaderSize>;
using TgaStampPrefix = std::array<std::uint8_t, kTgaStampPrefixSize>;
using TgaExtensionArea = std::array<std::uint8_t, kTgaExtensionAreaSize>;
using TgaFooter = std::array<std::uint8_t, kTgaFooterSize>;

struct TgaImageLayout {
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t bitsPerPixel;
    bool colourMapped;
};

struct TgaExtensionFields {
    float gamma;                  // not above 0 when no gamma was given
    std::int32_t samplesPerPixel;
    std::uint32_t extraSamples;   // the TIFF ExtraSamples meaning
    std::uint32_t postageStamp;   // the stamp's file offset; 0 or 1 when none began
};

TgaHeader makeTgaHeader(const TgaImageLayout& layout);
TgaStampPrefix makeTgaStampPrefix(std::uint32_t width, std::uint32_t height);
TgaExtensionArea makeTgaExtensionArea(const TgaExtensionFields& fields);
TgaFooter makeTgaFooter(std::uint32_t extensionOffset);

// The gamma numerator over a denominator of 100: gamma to two decimals,
// truncated, and held at 65535 when it does not fit.
std::uint16_t tgaGammaNumerator(float gamma);

}  // namespace tgawr

#endif
