// One row kernel against the portable one on every width from 0 to 100,
// from and to unaligned addresses, with guard bytes around the output.
// Plain C++ without the library, so the Windows kernel test shares it.
#ifndef TGAWR_TESTS_KERNEL_CHECK_H
#define TGAWR_TESTS_KERNEL_CHECK_H

#include <cstddef>
#include <cstdint>

#include "tga_row_conversion.h"

// Where a kernel first went wrong.
struct KernelMismatch {
    std::uint32_t pixels;
    std::size_t inShift;
    std::size_t outShift;
    std::size_t byte;  // in the output buffer, guard bytes counted
};

// Answers true when `convert` writes what the portable converter of the same
// kind writes, and touches nothing around it; else fills `where`.
inline bool kernelMatchesPortable(tgawr::RowConverter convert, bool withAlpha, KernelMismatch& where) {
    constexpr std::uint32_t kMaxPixels = 100;
    constexpr std::size_t kSlack = 64;
    constexpr std::uint8_t kGuard = 0xE7;
    static std::uint8_t host[4 * kMaxPixels + kSlack];
    static std::uint8_t expected[4 * kMaxPixels];
    static std::uint8_t out[3 + 4 * kMaxPixels + kSlack];
    for (std::size_t i = 0; i < sizeof host; ++i) host[i] = static_cast<std::uint8_t>(i * 131 + 7);

    const tgawr::RowConverter reference = tgawr::rowConverter(tgawr::RowKernel::Portable, withAlpha);
    const std::size_t pixelSize = withAlpha ? 4 : 3;
    const std::size_t outShifts[] = {0, 1, 3};
    for (std::uint32_t pixels = 0; pixels <= kMaxPixels; ++pixels) {
        const std::size_t size = pixels * pixelSize;
        for (std::size_t inShift = 0; inShift < 4; ++inShift) {
            reference(host + inShift, expected, pixels);
            for (std::size_t outShift : outShifts) {
                for (std::uint8_t& byte : out) byte = kGuard;
                convert(host + inShift, out + outShift, pixels);
                for (std::size_t i = 0; i < sizeof out; ++i) {
                    const bool inRow = i >= outShift && i < outShift + size;
                    if (out[i] != (inRow ? expected[i - outShift] : kGuard)) {
                        where = {pixels, inShift, outShift, i};
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

#endif
