// Compiled with AVX2 enabled; the intrinsics come first for the reason given
// in tga_row_kernels_ssse3.cpp. The tails use 128-bit steps and the scalar
// loop of this file, so a short row makes no call out of it.
#include <immintrin.h>

#include "tga_row_kernels.h"
#include "tga_row_scalar.h"

namespace tgawr {

void avx2ToBgra(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    const __m256i swap = _mm256_setr_epi8(TGAWR_SWAP_TO_BGRA, TGAWR_SWAP_TO_BGRA);
    std::uint32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(a, swap));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_shuffle_epi8(b, swap));
    }
    const __m128i swap4 = _mm256_castsi256_si128(swap);
    for (; i + 4 <= pixels; i += 4) {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(rgba, swap4));
    }
    scalarToBgra(in + 4 * i, out + 4 * i, pixels - i);
}

// Eight pixels a step: each 128-bit half packs 12 bytes, and a dword permute
// closes the gap between the halves, leaving 24 bytes at the front of 32.
// Every store writes past its pixels, so each loop stops while the next
// store's overhang still lies inside the row.
void avx2ToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    const __m256i pack = _mm256_setr_epi8(TGAWR_PACK_TO_BGR, TGAWR_PACK_TO_BGR);
    const __m256i close = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint32_t i = 0;
    for (; i + 11 <= pixels; i += 8) {
        const __m256i rgbx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i bgr = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgbx, pack), close);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i), bgr);
    }
    const __m128i pack4 = _mm256_castsi256_si128(pack);
    for (; i + 6 <= pixels; i += 4) {
        const __m128i rgbx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(rgbx, pack4));
    }
    scalarToBgr(in + 4 * i, out + 3 * i, pixels - i);
}

}  // namespace tgawr
