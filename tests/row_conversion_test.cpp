// Every row kernel this processor runs against the portable one.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_check.h"
#include "tga_row_conversion.h"

namespace {

using tgawr::RowKernel;

TEST(RowConversion, EveryKernelMatchesThePortableOne) {
    // Counts the kernel and alpha pairs actually compared, so that skipping unsupported kernels
    // cannot let the test pass with nothing run.
    int kernelsRun = 0;
    for (RowKernel kernel : {RowKernel::Portable, RowKernel::Ssse3, RowKernel::Avx2}) {
        for (bool withAlpha : {false, true}) {
            const tgawr::RowConverter convert = tgawr::rowConverter(kernel, withAlpha);
            if (convert == nullptr) continue;  // this processor lacks it
            ++kernelsRun;
            KernelMismatch where{};
            // On failure the helper fills where, which the message prints to locate the first
            // wrong byte.
            EXPECT_TRUE(kernelMatchesPortable(convert, withAlpha, where))
                << tgawr::rowKernelName(kernel) << (withAlpha ? " bgra" : " bgr") << ", " << where.pixels
                << " pixels, shifted " << where.inShift << "/" << where.outShift << ": byte " << where.byte;
        }
    }
    // The portable kernel alone accounts for two runs, one with alpha and one without.
    EXPECT_GE(kernelsRun, 2);
    EXPECT_NE(tgawr::rowConverter(tgawr::fastestRowKernel(), true), nullptr);
}

TEST(RowConversion, PortableKernelSwapsRedAndBlue) {
    // Two pixels of red, green, blue, alpha. The first, 10 20 30 40 in hex, becomes 30 20 10
    // without alpha, its fourth byte dropped, and 30 20 10 40 with it.
    const std::uint8_t host[8] = {0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41};
    std::uint8_t bgr[6] = {};
    std::uint8_t bgra[8] = {};
    tgawr::rowConverter(RowKernel::Portable, false)(host, bgr, 2);
    tgawr::rowConverter(RowKernel::Portable, true)(host, bgra, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(bgr, bgr + 6), (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x31, 0x21, 0x11}));
    EXPECT_EQ(std::vector<std::uint8_t>(bgra, bgra + 8),
              (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x40, 0x31, 0x21, 0x11, 0x41}));
}

}  // namespace
