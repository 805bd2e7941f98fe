#include "tga_file_writer.h"

#include <cstring>
#include <new>

#include <ovra/ovra_property_tags.h>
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
// The largest file offset the extension area and footer can hold.
constexpr std::uint64_t kMaxFileOffset = 0xFFFFFFFF;
// Converted rows start on a cache line, whatever the allocator's alignment.
constexpr std::size_t kRowAlignment = 64;

}  // namespace

TgaFileWriter::~TgaFileWriter() { finalize(); }

std::int32_t TgaFileWriter::open(std::int32_t mode) {
    // Opening the stream again once rows are in it would start the file over.
    if (mode != kOpenForWriting || headerWritten) return 0;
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
            earlierStamp = 0;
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
    if (postageStamp != kNoPostageStamp) {
        if (row == 0) {
            if (!startPostageStamp()) return 0;
        } else if (postageStamp == kPostageStampRequested) {
            return 0;  // a stamp row before the stamp has a place in the file
        }
    }
    if (!rowMatchesLayout() || !resumeAfterFailedWrite()) return 0;

    const void* fileRow = pixels;
    if (bitsPerPixel > kMaxPackedBitsPerPixel) {
        const std::uint32_t pixelCount = rowBytes / static_cast<std::uint32_t>(bitsPerPixel / 8);
        convertRow(static_cast<const std::uint8_t*>(pixels), convertedRow, pixelCount);
        fileRow = convertedRow;
    }
    const std::uint64_t rowStart = fileSize;
    if (!writeAll(fileRow, rowBytes)) {
        rowFailed(rowStart);
        return 0;
    }
    if (postageStamp == kNoPostageStamp) {
        ++imageRowsWritten;
    } else {
        ++stampRowsWritten;
    }
    return 1;
}

// The length of one host row for a description: packed as the file holds
// it up to 8 bits a pixel, else four bytes a pixel whatever the samples.
std::uint64_t TgaFileWriter::hostRowLength() const {
    if (samplesPerPixel < 1 || bitsPerSample < 1) return kUndescribedRow;
    const std::int64_t bits = std::int64_t{samplesPerPixel} * bitsPerSample;
    if (bits > kMaxPackedBitsPerPixel) return std::uint64_t{width} * 4;
    return (static_cast<std::uint64_t>(bits) * width + 7) / 8;
}

// The host sizes its row by what it described last; a row of another length
// than the layout in force is not read.
bool TgaFileWriter::rowMatchesLayout() const { return hostRowLength() == hostRowBytes; }

// Derives the layout of the current description, but only of one whose rows
// the header can describe: 1 to 8 bits a pixel as the host packed them, or
// 8-bit samples with 3 or 4 a pixel.
bool TgaFileWriter::planRowLayout(std::uint32_t maxSide, RowLayout& layout) const {
    if (samplesPerPixel < 1 || bitsPerSample < 1) return false;
    const std::int64_t bits = std::int64_t{samplesPerPixel} * bitsPerSample;
    const bool packed = bits <= kMaxPackedBitsPerPixel;
    const bool trueColour = bitsPerSample == 8 && (samplesPerPixel == 3 || samplesPerPixel == 4);
    if (!packed && !trueColour) return false;
    if (palette && !packed) return false;
    if (width > maxSide || height > maxSide) return false;

    layout.bitsPerPixel = static_cast<std::int32_t>(bits);
    layout.rowBytes = (static_cast<std::uint32_t>(layout.bitsPerPixel) * width + 7) / 8;
    layout.hostRowBytes = hostRowLength();
    return true;
}

// Makes rowBuffer hold a converted row of the layout. It only grows, so the
// rows of the layout in force still fit when this fails, and it exists even
// for empty rows, so the stream always gets a real address.
bool TgaFileWriter::reserveRowBuffer(const RowLayout& layout) {
    if (layout.bitsPerPixel <= kMaxPackedBitsPerPixel) return true;
    if (rowBuffer && layout.rowBytes <= rowBufferSize) return true;
    std::uint8_t* larger = new (std::nothrow) std::uint8_t[std::size_t{layout.rowBytes} + kRowAlignment - 1];
    if (larger == nullptr) return false;
    rowBuffer.reset(larger);
    rowBufferSize = layout.rowBytes;
    const auto address = reinterpret_cast<std::uintptr_t>(larger);
    convertedRow = larger + (kRowAlignment - address % kRowAlignment) % kRowAlignment;
    return true;
}

void TgaFileWriter::useRowLayout(const RowLayout& layout) {
    bitsPerPixel = layout.bitsPerPixel;
    rowBytes = layout.rowBytes;
    hostRowBytes = layout.hostRowBytes;
}

bool TgaFileWriter::emitHeader() {
    RowLayout layout{};
    if (!planRowLayout(kMaxImageSide, layout) || !reserveRowBuffer(layout)) return false;
    useRowLayout(layout);
    if (bitsPerPixel > kMaxPackedBitsPerPixel) {
        convertRow = rowConverter(fastestRowKernel(), bitsPerPixel == 32);
    }
    if (!resumeAfterFailedWrite()) return false;

    const TgaHeader header = makeTgaHeader({width, height, bitsPerPixel, palette != nullptr});
    if (!writeAll(header.data(), header.size()) || (palette && !writeAll(palette.get(), kTgaColourMapSize))) {
        resumeFrom(0);
        return false;
    }
    imageSamplesPerPixel = samplesPerPixel;
    imageBitsPerSample = bitsPerSample;
    imageHeight = height;
    headerWritten = true;
    return true;
}

// The stamp goes at the end of the file, behind a prefix of its width and
// height. Readers take its bytes in the header's pixel format, and its
// offset must fit the extension area's 32-bit field. A row 0 during a stamp
// starts another one; until that one begins, the stamp before takes no more
// rows.
bool TgaFileWriter::startPostageStamp() {
    if (postageStamp != kPostageStampRequested) {
        earlierStamp = completeStampOffset();
        postageStamp = kPostageStampRequested;
    }
    if (samplesPerPixel != imageSamplesPerPixel || bitsPerSample != imageBitsPerSample) return false;
    if ((resumePending ? resumeAt : fileSize) > kMaxFileOffset) return false;
    RowLayout layout{};
    if (!planRowLayout(kMaxStampSide, layout) || !reserveRowBuffer(layout)) return false;

    // Behind a write the stream took in part, the stream's end lies past
    // the file's: the stamp goes where that write began.
    std::int32_t start = 0;
    if (resumePending) {
        if (!resumeAfterFailedWrite()) return false;
        start = hostStreamPosition(fileSize);
    } else {
        start = stream.seek(0, kHostSeekEnd);
        if (start == kHostSeekFailed) return false;
    }
    const TgaStampPrefix prefix = makeTgaStampPrefix(width, height);
    if (!writeAll(&prefix[0], 1) || !writeAll(&prefix[1], 1)) return false;

    postageStamp = static_cast<std::uint32_t>(start);
    stampHeight = height;
    stampRowsWritten = 0;
    useRowLayout(layout);
    return true;
}

// The stamp's offset once it began and got all its rows, else 0; while
// another has not begun, the one before.
std::uint32_t TgaFileWriter::completeStampOffset() const {
    if (postageStamp == kPostageStampRequested) return earlierStamp;
    const bool begun = postageStamp != kNoPostageStamp;
    return begun && stampRowsWritten >= stampHeight ? postageStamp : 0;
}

void TgaFileWriter::resumeFrom(std::uint64_t position) {
    resumePending = true;
    resumeAt = position;
}

// Goes back to where the record the stream did not take in full began, so
// the file holds whole records in order. A position that seek cannot answer
// (4 GiB - 1 and past) or a failed seek writes nothing.
bool TgaFileWriter::resumeAfterFailedWrite() {
    if (!resumePending) return true;
    if (resumeAt >= kMaxFileOffset) return false;
    const std::int32_t position = hostStreamPosition(resumeAt);
    if (stream.seek(position, kHostSeekStart) != position) return false;
    fileSize = resumeAt;
    resumePending = false;
    return true;
}

// A stamp whose first row failed has not begun: the next row 0 starts it
// again over its prefix. Any other row the stream took in part is written
// over by the next row.
void TgaFileWriter::rowFailed(std::uint64_t rowStart) {
    const bool stampBegun = postageStamp != kNoPostageStamp && postageStamp != kPostageStampRequested;
    if (stampBegun && stampRowsWritten == 0) {
        resumeFrom(postageStamp);
        postageStamp = kPostageStampRequested;
    } else if (fileSize != rowStart) {
        resumeFrom(rowStart);
    }
}

bool TgaFileWriter::writeAll(const void* data, std::uint32_t count) {
    const auto length = static_cast<std::int32_t>(count);
    const std::int32_t taken = stream.write(data, length);
    if (taken > 0) fileSize += static_cast<std::uint32_t>(taken < length ? taken : length);
    return taken == length;
}

// The extension area goes at the end of the file where an offset can name
// it; the footer names it only once the stream took all of it. Its
// attributes describe the image's samples, whatever was described since.
void TgaFileWriter::writeExtensionArea() {
    if (fileSize > kMaxFileOffset) return;
    const std::int32_t start = stream.seek(0, kHostSeekEnd);
    if (start == kHostSeekFailed) return;
    const TgaExtensionArea extension =
        makeTgaExtensionArea({gamma, imageSamplesPerPixel, extraSamples, completeStampOffset()});
    if (stream.seek(start, kHostSeekStart) == kHostSeekFailed) return;
    if (writeAll(extension.data(), extension.size())) extensionOffset = static_cast<std::uint32_t>(start);
}

void TgaFileWriter::finalize() {
    if (opened == 0) return;
    // A main image short of its height gets no footer: readers then see a
    // truncated file instead of taking the footer's bytes for pixels.
    if (headerWritten && imageRowsWritten >= imageHeight) {
        if (extensionNeeded) writeExtensionArea();
        const TgaFooter footer = makeTgaFooter(extensionOffset);
        stream.seek(0, kHostSeekEnd);
        writeAll(footer.data(), footer.size());
    }
    stream.close();
    opened = 0;
}

}  // namespace tgawr
