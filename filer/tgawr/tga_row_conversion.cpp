#include "tga_row_conversion.h"

#include "tga_row_scalar.h"

#if TGAWR_X86_KERNELS
#include <cpuid.h>

#include "tga_row_kernels.h"
#endif

namespace tgawr {
namespace {

void portableToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    scalarToBgr(in, out, pixels);
}

void portableToBgra(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    scalarToBgra(in, out, pixels);
}

struct KernelPair {
    RowConverter toBgr;
    RowConverter toBgra;
};

// Indexed by RowKernel; a newer kernel comes after the ones it implies.
constexpr KernelPair kKernels[] = {
    {portableToBgr, portableToBgra},
#if TGAWR_X86_KERNELS
    {ssse3ToBgr, ssse3ToBgra},
    {avx2ToBgr, avx2ToBgra},
#endif
};
constexpr unsigned kKernelCount = sizeof kKernels / sizeof kKernels[0];

#if TGAWR_X86_KERNELS

// The operating system's extended-state mask: which registers it saves.
std::uint64_t savedRegisterState() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

RowKernel detectFastestKernel() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSSE3) == 0) return RowKernel::Portable;
    // AVX2 needs the instructions and an operating system that saves the
    // 256-bit registers.
    constexpr std::uint64_t kSseAndAvxState = 0x6;
    const bool avxSaved = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0 &&
                          (savedRegisterState() & kSseAndAvxState) == kSseAndAvxState;
    if (avxSaved && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0) return RowKernel::Avx2;
    return RowKernel::Ssse3;
}

// The kernel chosen for this process, plus one; 0 until the first writer
// asks. Zero-initialised, so the DLL needs no initialiser for it; threads
// that race to set it store the same value.
unsigned char chosenKernel = 0;

#endif

}  // namespace

RowKernel fastestRowKernel() {
#if TGAWR_X86_KERNELS
    unsigned char chosen = __atomic_load_n(&chosenKernel, __ATOMIC_RELAXED);
    if (chosen == 0) {
        chosen = static_cast<unsigned char>(static_cast<unsigned>(detectFastestKernel()) + 1);
        __atomic_store_n(&chosenKernel, chosen, __ATOMIC_RELAXED);
    }
    return static_cast<RowKernel>(chosen - 1);
#else
    return RowKernel::Portable;
#endif
}

RowConverter rowConverter(RowKernel kernel, bool withAlpha) {
    const auto index = static_cast<unsigned>(kernel);
    if (index >= kKernelCount || index > static_cast<unsigned>(fastestRowKernel())) return nullptr;
    return withAlpha ? kKernels[index].toBgra : kKernels[index].toBgr;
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
