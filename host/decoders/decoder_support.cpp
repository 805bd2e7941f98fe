/*
 * Support code shared by the image decoders: size and colour checks, memory taken from the run's
 * budget, and the widening of RGB rows to four bytes a pixel. The checks and loaders return false
 * with a message in `error`, which a decoder can pass straight on. HeldPixels::hold applies the
 * pixel limit, then takes the budget, then allocates, so an oversized image is refused before any
 * memory is asked for. widenRgb picks one of two routines that give the same bytes, according to
 * the processor.
 */
#include "decoder_support.h"

#include <cstring>
#include <new>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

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
    // Dividing the limit keeps width * height from overflowing 64 bits. With a limit of 100 and a
    // height of 7 the quotient is 14, so a width of 14 (98 pixels) passes and 15 (105) does not.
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

bool readWholeFile(std::FILE* file, std::uint64_t maxBytes, MemoryHold& hold, const DecodeLimits& limits,
                   std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::uint8_t chunk[1 << 16];
    while (true) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        // The second test catches a size_t that wraps where it is 32 bits wide.
        if (bytes.size() + std::uint64_t{got} > maxBytes || bytes.size() + got < bytes.size()) {
            error = "the file is larger than an image of the pixel limit can be";
            return false;
        }
        // Taken before the insert, so the vector never holds bytes the budget has not granted.
        if (!takeFromBudget(hold, got, limits, error)) return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means the end of the file or an error; ferror after the loop tells which.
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

bool HeldPixels::hold(std::uint64_t rowBytes, std::uint32_t width, std::uint32_t height, const DecodeLimits& limits,
                      std::string& error) {
    if (!withinPixelLimit(width, height, limits, error)) return false;
    // Checked before anything is cut to size_t, which a 32-bit build's is.
    if (height != 0 && rowBytes > SIZE_MAX / height) {
        error = notEnoughMemory(width, height);
        return false;
    }
    if (!takeFromBudget(budgetHold, rowBytes * height, limits, error)) return false;
    // Default-initialised: no byte is written until a row is decoded.
    bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowBytes * height)]);
    // The nothrow new gives null on failure, which becomes an ordinary error here; the budget
    // share is given back because no memory stands behind it.
    if (!bytes) {
        budgetHold.release();
        error = notEnoughMemory(width, height);
        return false;
    }
    rowSize = static_cast<std::size_t>(rowBytes);
    rows = height;
    return true;
}

namespace {

// Four pixels' twelve bytes read as three words and written as two, each
// pixel's fourth byte made opaque; the last pixels, fewer than four, byte
// by byte.
void widenRgbInWords(const std::uint8_t* in, std::uint8_t* row, std::uint32_t width) {
    constexpr std::uint64_t kOpaque = 0xff000000ff000000u;
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 12, row += 16) {
        std::uint32_t w[3];
        std::memcpy(w, in, sizeof w);
        // Relies on little-endian words. w[0] holds R0 G0 B0 R1 and w[1] holds G1 B1 R2 G2, so the
        // upper half becomes R1 G1 B1 R2. The stray R1 and R2 fall on the alpha bytes, where
        // kOpaque turns them into 255.
        const std::uint64_t first = w[0] | std::uint64_t{w[0] >> 24 | w[1] << 8} << 32 | kOpaque;
        const std::uint64_t second = (w[1] >> 16 | w[2] << 16) | std::uint64_t{w[2] >> 8} << 32 | kOpaque;
        std::memcpy(row, &first, sizeof first);
        std::memcpy(row + 8, &second, sizeof second);
    }
    for (; x < width; ++x, in += 3, row += 4) {
        row[0] = in[0];
        row[1] = in[1];
        row[2] = in[2];
        row[3] = 255;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a shuffle, where the processor has SSSE3.
__attribute__((target("ssse3"))) void widenRgbBySsse3(const std::uint8_t* in, std::uint8_t* row,
                                                      std::uint32_t width) {
    // An index of -1 makes the shuffle write a zero byte, which the OR with `opaque` then fills.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    std::uint32_t x = 0;
    // Sixteen bytes read for the twelve used: only while two more pixels lie beyond.
    for (; x + 6 <= width; x += 4, in += 12, row += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), opaque));
    }
    // `in` and `row` have already moved on, so only the count left is passed: a width of 10 takes
    // two shuffles and leaves 2 pixels.
    widenRgbInWords(in, row, width - x);
}
#endif

}  // namespace

void widenRgb(const std::uint8_t* in, std::uint8_t* row, std::uint32_t width) {
#if defined(__x86_64__) || defined(__i386__)
    // Asked once and kept for later rows. The SSSE3 routine must not run without this test, since
    // its instructions fault on a processor that lacks them.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return widenRgbBySsse3(in, row, width);
#endif
    widenRgbInWords(in, row, width);
}
