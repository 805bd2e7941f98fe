// The writer of one Targa 2.0 file over the host's stream. The host describes
// the image by property tags, hands over the rows top row first, and destroys
// the writer, which appends the extension area and footer and closes the
// stream.
#ifndef TGAWR_TGA_FILE_WRITER_H
#define TGAWR_TGA_FILE_WRITER_H

#include <cstdint>
#include <memory>

#include <ovra/host_stream.h>
#include <ovra/ovra_file_service.h>
#include "tga_row_conversion.h"

namespace tgawr {

class TgaFileWriter final : public OvraFileWriter {
public:
    explicit TgaFileWriter(HostStream& hostStream) : stream(hostStream) {}
    ~TgaFileWriter() override;
    TgaFileWriter(const TgaFileWriter&) = delete;
    TgaFileWriter& operator=(const TgaFileWriter&) = delete;

    std::int32_t open(std::int32_t mode) override;
    void close() override;
    std::int32_t getProperty(PropertyTag tag, void* out) override;
    std::int32_t writeRow(std::int32_t row, const void* pixels) override;
    std::int32_t setProperty(PropertyTag tag, const void* value) override;

private:
    // postageStamp holds one of these, or the stamp's file offset once begun.
    static constexpr std::uint32_t kNoPostageStamp = 0;
    static constexpr std::uint32_t kPostageStampRequested = 1;
    // The host row length of a description that gives no rows.
    static constexpr std::uint64_t kUndescribedRow = ~std::uint64_t{0};

    // How the rows of one image, the main one or the stamp, are laid out.
    struct RowLayout {
        std::int32_t bitsPerPixel;
        std::uint32_t rowBytes;      // in the file
        std::uint64_t hostRowBytes;  // in the host's memory
    };

    bool emitHeader();
    bool startPostageStamp();
    void resumeFrom(std::uint64_t position);
    bool resumeAfterFailedWrite();
    void rowFailed(std::uint64_t rowStart);
    bool planRowLayout(std::uint32_t maxSide, RowLayout& layout) const;
    bool reserveRowBuffer(const RowLayout& layout);
    void useRowLayout(const RowLayout& layout);
    std::uint64_t hostRowLength() const;
    bool rowMatchesLayout() const;
    std::uint32_t completeStampOffset() const;
    std::int32_t copyColorMap(const void* colours);
    std::int32_t acceptSide(std::uint32_t side) const;
    bool writeAll(const void* data, std::uint32_t count);
    void writeExtensionArea();
    void finalize();

    bool headerWritten = false;
    bool extensionNeeded = false;
    std::unique_ptr<std::uint8_t[]> palette;
    std::unique_ptr<std::uint8_t[]> rowBuffer;
    std::uint32_t extensionOffset = 0;
    HostStream& stream;
    std::int32_t opened = 0;
    std::int32_t photometric = 0;
    std::uint32_t rowBytes = 0;
    std::int32_t samplesPerPixel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t bitsPerPixel = 0;
    std::uint32_t extraSamples = 0;
    bool extraSamplesSet = false;
    std::uint32_t postageStamp = kNoPostageStamp;
    float gamma = -1.0f;
    // The host's row length under the layout in force; a row described
    // otherwise since is refused, so no row is read past its end.
    std::uint64_t hostRowBytes = 0;
    // The main image's pixel format and height, fixed by the header.
    std::int32_t imageSamplesPerPixel = 0;
    std::int32_t imageBitsPerSample = 0;
    std::uint32_t imageHeight = 0;
    // Rows the stream took in full, of the main image and of the last stamp.
    std::uint32_t imageRowsWritten = 0;
    std::uint32_t stampHeight = 0;
    std::uint32_t stampRowsWritten = 0;
    // Bytes the stream took since the start of the file: the file's end,
    // also past the 4 GiB that its offsets can name.
    std::uint64_t fileSize = 0;
    // Bytes that rowBuffer holds; it grows only when a stamp needs more.
    std::uint32_t rowBufferSize = 0;
    // Where in rowBuffer the converted row starts.
    std::uint8_t* convertedRow = nullptr;
    // A record the stream did not take in full: the next one is written
    // from where it began (0 for the header), over whatever part reached
    // the stream.
    bool resumePending = false;
    std::uint64_t resumeAt = 0;
    // While another stamp has not begun: the one before, if the file holds
    // it whole, else 0.
    std::uint32_t earlierStamp = 0;
    // Chosen for this processor with each true-colour layout.
    RowConverter convertRow = nullptr;
};

}  // namespace tgawr

#endif
