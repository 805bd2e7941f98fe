#include "tga_row_conversion.h"

// The x86 kernels pick their instructions per function, which the compilers
// of the GNU world allow; a build for the Microsoft ABI keeps the portable
// loop.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_MSC_VER)
#define TGAWR_X86_KERNELS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tgawr {
namespace {

void portableToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

void portableToBgra(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
    }
}

#if TGAWR_X86_KERNELS

// Byte shuffles for four pixels: red and blue swapped, and for 24 bits the
// fourth byte dropped, packing 12 bytes at the front (the rest zeroed).
#define TGAWR_SWAP_TO_BGRA 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15
#define TGAWR_PACK_TO_BGR 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

__attribute__((target("ssse3"))) void ssse3ToBgra(const std::uint8_t* in, std::uint8_t* out,
                                                  std::uint32_t pixels) {
    const __m128i swap = _mm_setr_epi8(TGAWR_SWAP_TO_BGRA);
    std::uint32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(rgba, swap));
    }
    portableToBgra(in + 4 * i, out + 4 * i, pixels - i);
}

// Each store writes 16 bytes of which 12 are pixels; the next store covers
// the other 4, so the loop stops while 4 bytes of room remain past the last.
__attribute__((target("ssse3"))) void ssse3ToBgr(const std::uint8_t* in, std::uint8_t* out,
                                                 std::uint32_t pixels) {
    const __m128i pack = _mm_setr_epi8(TGAWR_PACK_TO_BGR);
    std::uint32_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i rgbx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(rgbx, pack));
    }
    portableToBgr(in + 4 * i, out + 3 * i, pixels - i);
}

__attribute__((target("avx2"))) void avx2ToBgra(const std::uint8_t* in, std::uint8_t* out,
                                                std::uint32_t pixels) {
    const __m256i swap = _mm256_setr_epi8(TGAWR_SWAP_TO_BGRA, TGAWR_SWAP_TO_BGRA);
    std::uint32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(a, swap));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_shuffle_epi8(b, swap));
    }
    ssse3ToBgra(in + 4 * i, out + 4 * i, pixels - i);
}

// Eight pixels a step: each 128-bit half packs 12 bytes, and a dword permute
// closes the gap between the halves, leaving 24 bytes at the front of 32.
__attribute__((target("avx2"))) void avx2ToBgr(const std::uint8_t* in, std::uint8_t* out,
                                               std::uint32_t pixels) {
    const __m256i pack = _mm256_setr_epi8(TGAWR_PACK_TO_BGR, TGAWR_PACK_TO_BGR);
    const __m256i close = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint32_t i = 0;
    for (; i + 11 <= pixels; i += 8) {
        const __m256i rgbx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i bgr = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgbx, pack), close);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i), bgr);
    }
    ssse3ToBgr(in + 4 * i, out + 3 * i, pixels - i);
}

#undef TGAWR_SWAP_TO_BGRA
#undef TGAWR_PACK_TO_BGR

// The operating system's extended-state mask: which registers it saves.
std::uint64_t savedRegisterState() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

bool processorRuns(RowKernel kernel) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (kernel == RowKernel::Ssse3) return (c & bit_SSSE3) != 0;
    // AVX2 needs the instructions and an operating system that saves the
    // 256-bit registers.
    constexpr std::uint64_t kSseAndAvxState = 0x6;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    if ((savedRegisterState() & kSseAndAvxState) != kSseAndAvxState) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

#endif

}  // namespace

RowKernel fastestRowKernel() {
#if TGAWR_X86_KERNELS
    if (processorRuns(RowKernel::Avx2)) return RowKernel::Avx2;
    if (processorRuns(RowKernel::Ssse3)) return RowKernel::Ssse3;
#endif
    return RowKernel::Portable;
}

RowConverter rowConverter(RowKernel kernel, bool withAlpha) {
    switch (kernel) {
        case RowKernel::Portable:
            return withAlpha ? portableToBgra : portableToBgr;
#if TGAWR_X86_KERNELS
        case RowKernel::Ssse3:
            if (!processorRuns(kernel)) return nullptr;
            return withAlpha ? ssse3ToBgra : ssse3ToBgr;
        case RowKernel::Avx2:
            if (!processorRuns(kernel)) return nullptr;
            return withAlpha ? avx2ToBgra : avx2ToBgr;
#endif
        default:
            return nullptr;
    }
}

const char* rowKernelName(RowKernel kernel) {
    switch (kernel) {
        case RowKernel::Portable:
            return "portable";
        case RowKernel::Ssse3:
            return "ssse3";
        case RowKernel::Avx2:
            return "avx2";
    }
    return "unknown";
}

}  // namespace tgawr
