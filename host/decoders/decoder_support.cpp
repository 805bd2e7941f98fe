#include "decoder_support.h"

#include <cstring>
#include <new>
#include <utility>

bool withinSideLimit(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits, std::string& error) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) {
        error = "the image has no pixels (" + size + ")";
        return false;
    }
    if (width > limits.maxSide || height > limits.maxSide) {
        error = "the image is " + size + " pixels, too large for the format (at most " +
                std::to_string(limits.maxSide) + " a side)";
        return false;
    }
    return true;
}

bool withinPixelLimit(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits, std::string& error) {
    if (height != 0 && width > limits.maxPixels / height) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than the " + std::to_string(limits.maxPixels) +
                " this format must hold in memory at once (see --max-pixels)";
        return false;
    }
    return true;
}

bool standardDynamicRange(const ColourDescription& colour, std::string& error) {
    constexpr std::uint8_t kTransferPq = 16;   // SMPTE ST 2084
    constexpr std::uint8_t kTransferHlg = 18;  // ARIB STD-B67
    if (!colour.coded || (colour.transfer != kTransferPq && colour.transfer != kTransferHlg)) return true;
    error = std::string("HDR (") + (colour.transfer == kTransferPq ? "PQ" : "HLG") + ") image: no 8-bit rendering";
    return false;
}

bool readWholeFile(std::FILE* file, std::size_t maxBytes, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::uint8_t chunk[1 << 16];
    while (true) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes.size() + got > maxBytes) {
            error = "the file is larger than an image of the pixel limit can be";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file)) {
        error = "cannot read the file";
        return false;
    }
    return true;
}

WholeImageDecoder::WholeImageDecoder(Image decoded) : pixels(std::move(decoded)) {
    image = pixels;
}

bool WholeImageDecoder::readRow(std::uint8_t* row) {
    if (next >= pixels.height) return fail("no more rows");
    std::memcpy(row, pixels.row(next++), pixels.rowSize());
    return true;
}

bool takeFromBudget(MemoryHold& hold, std::uint64_t bytes, const DecodeLimits& limits, std::string& error) {
    if (hold.take(limits.budget, bytes)) return true;
    error = "the image needs " + std::to_string(bytes >> 20) + " MiB held at once, more than the run's memory budget (--max-memory)";
    return false;
}

bool HeldPixels::hold(std::size_t rowBytes, std::uint32_t width, std::uint32_t height, const DecodeLimits& limits,
                      std::string& error) {
    if (!withinPixelLimit(width, height, limits, error)) return false;
    if (height != 0 && rowBytes > SIZE_MAX / height) {
        error = notEnoughMemory(width, height);
        return false;
    }
    if (!takeFromBudget(budgetHold, std::uint64_t{rowBytes} * height, limits, error)) return false;
    // Default-initialised: no byte is written until a row is decoded.
    bytes.reset(new (std::nothrow) std::uint8_t[rowBytes * height]);
    if (!bytes) {
        budgetHold.release();
        error = notEnoughMemory(width, height);
        return false;
    }
    rowSize = rowBytes;
    rows = height;
    return true;
}
