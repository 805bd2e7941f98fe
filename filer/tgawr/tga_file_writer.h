// The writer of one Targa 2.0 file over the host's stream. The host describes
// the image by property tags, hands over the rows top row first, and destroys
// the writer, which appends the extension area and footer and closes the
// stream.
#ifndef TGAWR_TGA_FILE_WRITER_H
#define TGAWR_TGA_FILE_WRITER_H

#include <cstdint>
#include <memory>

#include "host_stream.h"
#include "ovra_file_service.h"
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

    bool emitHeader();
    bool startPostageStamp();
    bool deriveRowLayout(std::uint32_t maxSide);
    std::int32_t copyColorMap(const void* colours);
    std::int32_t acceptSide(std::uint32_t side) const;
    bool writeAll(const void* data, std::uint32_t count);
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
    // Bytes that rowBuffer holds; it grows only when a stamp needs more.
    std::uint32_t rowBufferSize = 0;
    // A failed header emission reached the stream; the retry starts over at 0.
    bool headerNeedsRewind = false;
    // Chosen for this processor with each true-colour layout.
    RowConverter convertRow = nullptr;
};

}  // namespace tgawr

#endif
