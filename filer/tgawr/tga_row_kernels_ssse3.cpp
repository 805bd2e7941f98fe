// Compiled with SSSE3 enabled. The intrinsics come first: in a build for the
// Microsoft ABI, clang's headers expose only what the whole file enables, and
// mingw-w64's headers would define __attribute__ away before them.
#include <tmmintrin.h>

#include "tga_row_kernels.h"
#include "tga_row_scalar.h"

namespace tgawr {

void ssse3ToBgra(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    const __m128i swap = _mm_setr_epi8(TGAWR_SWAP_TO_BGRA);
    std::uint32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(rgba, swap));
    }
    scalarToBgra(in + 4 * i, out + 4 * i, pixels - i);
}

// Each store writes 16 bytes of which 12 are pixels; the next store covers
// the other 4, so the loop stops while 4 bytes of room remain past the last.
void ssse3ToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    const __m128i pack = _mm_setr_epi8(TGAWR_PACK_TO_BGR);
    std::uint32_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i rgbx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(rgbx, pack));
    }
    scalarToBgr(in + 4 * i, out + 3 * i, pixels - i);
}

}  // namespace tgawr
