#include "tga_file_writer.h"

#include <cstring>
#include <new>

#include "ovra_property_tags.h"
#include "tga_format.h"
#include "tga_records.h"
#include "tga_row_conversion.h"
#include "value_slot.h"

namespace tgawr {
namespace {

constexpr std::int32_t kOpenForWriting = 1;
// Width and height are 16-bit fields of the header.
constexpr std::uint32_t kMaxImageSide = 65535;
constexpr std::int32_t kMaxPackedBitsPerPixel = 8;
constexpr std::int32_t kMaxColourMapBitsPerSample = 8;

}  // namespace

TgaFileWriter::~TgaFileWriter() { finalize(); }

std::int32_t TgaFileWriter::open(std::int32_t mode) {
    if (mode != kOpenForWriting) return 0;
    opened = stream.open(kOpenForWriting);
    return opened != 0 ? 1 : 0;
}

// The file is completed by destruction alone.
void TgaFileWriter::close() {}

std::int32_t TgaFileWriter::getProperty(PropertyTag tag, void* out) {
    switch (tag) {
        case OvraTag::Compression:
            if (out == nullptr) return 0;
            storeInSlot(out, compressionNames[0]);
            return 1;
        case OvraTag::ExtraSamples:
            if (out == nullptr || !extraSamplesSet) return 0;
            storeInSlot(out, static_cast<std::int32_t>(extraSamples));
            return 1;
        case OvraTag::CompressionList:
            if (out == nullptr) return 0;
            storeInSlot(out, static_cast<const char* const*>(compressionNames));
            return 1;
        default:
            return 0;
    }
}

std::int32_t TgaFileWriter::setProperty(PropertyTag tag, const void* value) {
    // Every tag that is accepted reads its value; the others refuse anyway.
    if (value == nullptr) return 0;
    switch (tag) {
        case OvraTag::NewSubfileType:
            if (readValue<std::int32_t>(value) != kSubfileReducedImage || !headerWritten) {
                return 0;
            }
            postageStamp = kPostageStampRequested;
            extensionNeeded = true;
            return 1;
        // Width, height, depth and samples are stored even when refused.
        case OvraTag::ImageWidth:
            width = readValue<std::uint32_t>(value);
            return acceptSide(width);
        case OvraTag::ImageLength:
            height = readValue<std::uint32_t>(value);
            return acceptSide(height);
        case OvraTag::BitsPerSample:
            bitsPerSample = readValue<std::int32_t>(value);
            return bitsPerSample >= 8 ? 1 : 0;
        case OvraTag::Compression:
        case OvraTag::Orientation:
            return readValue<std::int32_t>(value) == 0 ? 1 : 0;
        case OvraTag::PhotometricInterpretation:
            photometric = readValue<std::int32_t>(value);
            return 1;
        case OvraTag::SamplesPerPixel:
            samplesPerPixel = readValue<std::int32_t>(value);
            if (samplesPerPixel == 4) extensionNeeded = true;
            return samplesPerPixel == 1 || samplesPerPixel == 3 || samplesPerPixel == 4 ? 1 : 0;
        case OvraTag::ColorMap:
            return copyColorMap(readValue<const void*>(value));
        case OvraTag::ExtraSamples: {
            const auto meaning = readValue<std::uint32_t>(value);
            if (meaning > kExtraSamplesUnassociatedAlpha) return 0;
            extraSamples = meaning;
            extraSamplesSet = true;
            return 1;
        }
        case OvraTag::PrivateTag16891:
        case OvraTag::PrivateTag16892:
            if (readValue<std::int32_t>(value) != 0) extensionNeeded = true;
            return 1;
        case OvraTag::Gamma: {
            const auto g = readValue<float>(value);
            if (g > 0.0f) {  // zero, negatives and NaN leave it unset
                gamma = g;
                extensionNeeded = true;
            }
            return 1;
        }
        default:
            return 0;
    }
}

std::int32_t TgaFileWriter::acceptSide(std::uint32_t side) const {
    return postageStamp != kNoPostageStamp && side > kMaxStampSide ? 0 : 1;
}

// Copies 2^bitsPerSample entries of 3 bytes into the front of the table; the
// rest of the table keeps what it held. Only palette images take a table.
std::int32_t TgaFileWriter::copyColorMap(const void* colours) {
    if (photometric != kPhotometricPalette) return 1;
    if (colours == nullptr || bitsPerSample < 0 || bitsPerSample > kMaxColourMapBitsPerSample) {
        return 0;
    }
    if (!palette) {
        palette.reset(new (std::nothrow) std::uint8_t[kTgaColourMapSize]());
        if (!palette) return 0;
    }
    std::memcpy(palette.get(), colours, std::size_t{3} << bitsPerSample);
    return 1;
}

std::int32_t TgaFileWriter::writeRow(std::int32_t row, const void* pixels) {
    if (pixels == nullptr) return 0;
    if (!headerWritten && !emitHeader()) return 0;
    if (row == 0 && postageStamp != kNoPostageStamp && !startPostageStamp()) return 0;

    const void* fileRow = pixels;
    if (bitsPerPixel > kMaxPackedBitsPerPixel) {
        // The layout of the last emission, not a width set since, sizes the row.
        const std::uint32_t pixelCount = rowBytes / static_cast<std::uint32_t>(bitsPerPixel / 8);
        convertRow(static_cast<const std::uint8_t*>(pixels), rowBuffer.get(), pixelCount);
        fileRow = rowBuffer.get();
    }
    return writeAll(fileRow, rowBytes) ? 1 : 0;
}

// Sets bitsPerPixel and rowBytes from the current description, but only for
// one whose rows the header can describe: 1 to 8 bits a pixel as the host
// packed them, or 8-bit samples with 3 or 4 a pixel.
bool TgaFileWriter::deriveRowLayout(std::uint32_t maxSide) {
    if (samplesPerPixel < 1 || bitsPerSample < 1) return false;
    const std::int64_t bits = std::int64_t{samplesPerPixel} * bitsPerSample;
    const bool packed = bits <= kMaxPackedBitsPerPixel;
    const bool trueColour = bitsPerSample == 8 && (samplesPerPixel == 3 || samplesPerPixel == 4);
    if (!packed && !trueColour) return false;
    if (palette && !packed) return false;
    if (width > maxSide || height > maxSide) return false;

    const auto newBitsPerPixel = static_cast<std::int32_t>(bits);
    const std::uint32_t newRowBytes = (static_cast<std::uint32_t>(newBitsPerPixel) * width + 7) / 8;
    if (newBitsPerPixel > kMaxPackedBitsPerPixel) {
        if (newRowBytes > rowBufferSize) {
            std::uint8_t* larger = new (std::nothrow) std::uint8_t[newRowBytes];
            if (larger == nullptr) return false;  // the old buffer still serves the old rows
            rowBuffer.reset(larger);
            rowBufferSize = newRowBytes;
        }
        convertRow = rowConverter(fastestRowKernel(), newBitsPerPixel == 32);
    }
    bitsPerPixel = newBitsPerPixel;
    rowBytes = newRowBytes;
    return true;
}

bool TgaFileWriter::emitHeader() {
    if (!deriveRowLayout(kMaxImageSide)) return false;
    if (headerNeedsRewind) stream.seek(0, kHostSeekStart);
    headerNeedsRewind = true;

    const TgaHeader header = makeTgaHeader({width, height, bitsPerPixel, palette != nullptr});
    if (!writeAll(header.data(), header.size())) return false;
    if (palette && !writeAll(palette.get(), kTgaColourMapSize)) return false;
    headerWritten = true;
    return true;
}

// The stamp goes at the end of the file, behind a prefix of its width and
// height, with the description that holds when its first row arrives.
bool TgaFileWriter::startPostageStamp() {
    if (!deriveRowLayout(kMaxStampSide)) return false;
    postageStamp = static_cast<std::uint32_t>(stream.seek(0, kHostSeekEnd));
    const TgaStampPrefix prefix = makeTgaStampPrefix(width, height);
    stream.write(&prefix[0], 1);
    stream.write(&prefix[1], 1);
    return true;
}

bool TgaFileWriter::writeAll(const void* data, std::uint32_t count) {
    const auto length = static_cast<std::int32_t>(count);
    return stream.write(data, length) == length;
}

void TgaFileWriter::finalize() {
    if (opened == 0) return;
    if (headerWritten) {
        if (extensionNeeded) {
            extensionOffset = static_cast<std::uint32_t>(stream.seek(0, kHostSeekEnd));
            const TgaExtensionArea extension =
                makeTgaExtensionArea({gamma, samplesPerPixel, extraSamples, postageStamp});
            stream.seek(static_cast<std::int32_t>(extensionOffset), kHostSeekStart);
            writeAll(extension.data(), extension.size());
        }
        const TgaFooter footer = makeTgaFooter(extensionOffset);
        stream.seek(0, kHostSeekEnd);
        writeAll(footer.data(), footer.size());
    }
    stream.close();
    opened = 0;
}

}  // namespace tgawr
