// Reading an image file row by row, whatever its format. Every decoder in
// host/decoders/ promises the same: it describes the image before the first
// row; it gives the rows in order, top row first, in the layout of the
// description's PixelKind, every byte of them from the input; and a file
// that is damaged or runs short gives an error, never a short image or
// bytes that did not come from it.
#ifndef TGAWR_HOST_IMAGE_DECODER_H
#define TGAWR_HOST_IMAGE_DECODER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image.h"
#include "memory_budget.h"

struct DecodeLimits {
    // The longest side the output takes.
    std::uint32_t maxSide = 65535;
    // The most pixels a decoder may hold in memory at once; formats that are
    // decoded whole are refused above it before anything is allocated.
    std::uint64_t maxPixels = std::uint64_t{1} << 28;
    // Shared by every job of the run; a decoder takes from it, through a
    // MemoryHold, what it holds beyond a few rows. Null: no budget.
    MemoryBudget* budget = nullptr;
    // Threads a decoder whose library decodes in parallel may use, so that
    // the jobs running at once do not take more than the processors.
    unsigned threads = 1;
    // The rows as stored (--no-orient): not turned by the file's
    // orientation, whether a library would turn them itself or tgawr-save.
    bool asStored = false;
};

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;

    const ImageDescription& description() const { return image; }
    // Fills `row` (description().rowSize() bytes) with the next row; on
    // failure answers false and error() says why.
    virtual bool readRow(std::uint8_t* row) = 0;
    const std::string& error() const { return message; }
    // What the decoder found wrong with the file that costs no pixel (an
    // end marker missing after complete image data); empty for nothing.
    virtual const std::string& warning() const { return note; }

protected:
    bool fail(std::string why) {
        message = std::move(why);
        return false;
    }

    ImageDescription image;
    std::string message;
    std::string note;
};

using DecoderOpener = std::unique_ptr<ImageDecoder> (*)(std::FILE*, const DecodeLimits&, std::string&);

// A format as its first bytes tell it: the decoder, and whether it reads
// its file other than front to back (it then needs a file that seeks). A
// format that seeks also says how large a valid file of it within the
// pixel limit can be: bytes a pixel at most, and bytes besides.
struct ImageFormat {
    DecoderOpener open;
    bool seeks;
    const char* name;
    std::uint32_t mostBytesPerPixel;
    std::uint32_t mostOtherBytes;
};

// The most bytes a valid file of the format holds within the limits: its
// pixels at most so many bytes each, and so many bytes besides.
std::uint64_t largestFile(std::uint32_t mostBytesPerPixel, std::uint32_t mostOtherBytes, const DecodeLimits& limits);
std::uint64_t largestFile(const ImageFormat& format, const DecodeLimits& limits);

// How many first bytes tell a format.
constexpr std::size_t kFormatSignatureBytes = 18;  // a TGA file's header

// The format of a file beginning with `head`, or null for none this program
// reads; `error` then says why.
const ImageFormat* imageFormatOf(const std::uint8_t* head, std::size_t size, std::string& error);

// Opens a decoder for a file that seeks, its format told by its first bytes.
// On failure answers null with the reason in `error` (without the file's
// name). The file stays the caller's and must outlive the decoder.
std::unique_ptr<ImageDecoder> openImageDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);

#endif
