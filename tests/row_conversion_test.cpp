// Every row kernel this processor runs against the portable one, on every
// width from 0 to 100, from and to unaligned addresses, with guard bytes
// around the output.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tga_row_conversion.h"

namespace {

using tgawr::RowKernel;

constexpr std::uint8_t kGuard = 0xE7;
constexpr std::size_t kSlack = 64;

TEST(RowConversion, EveryKernelMatchesThePortableOne) {
    const RowKernel kernels[] = {RowKernel::Portable, RowKernel::Ssse3, RowKernel::Avx2};
    std::vector<std::uint8_t> host(4 * 100 + kSlack);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint8_t>(i * 131 + 7);

    int kernelsRun = 0;
    for (RowKernel kernel : kernels) {
        for (bool withAlpha : {false, true}) {
            const tgawr::RowConverter convert = tgawr::rowConverter(kernel, withAlpha);
            if (convert == nullptr) continue;  // this processor lacks it
            ++kernelsRun;
            const tgawr::RowConverter reference = tgawr::rowConverter(RowKernel::Portable, withAlpha);
            const std::size_t pixelSize = withAlpha ? 4 : 3;
            for (std::uint32_t pixels = 0; pixels <= 100; ++pixels) {
                for (std::size_t inShift = 0; inShift < 4; ++inShift) {
                    for (std::size_t outShift : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
                        SCOPED_TRACE(std::string(tgawr::rowKernelName(kernel)) + (withAlpha ? " bgra" : " bgr") +
                                     ", " + std::to_string(pixels) + " pixels, shifted " +
                                     std::to_string(inShift) + "/" + std::to_string(outShift));
                        const std::size_t size = pixels * pixelSize;
                        std::vector<std::uint8_t> expected(size);
                        reference(host.data() + inShift, expected.data(), pixels);
                        std::vector<std::uint8_t> out(outShift + size + kSlack, kGuard);
                        convert(host.data() + inShift, out.data() + outShift, pixels);
                        ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(outShift),
                                                            out.begin() + static_cast<std::ptrdiff_t>(outShift + size)),
                                  expected);
                        for (std::size_t i = 0; i < out.size(); ++i) {
                            if (i < outShift || i >= outShift + size) {
                                ASSERT_EQ(out[i], kGuard) << "byte " << i;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(kernelsRun, 2);
    EXPECT_NE(tgawr::rowConverter(tgawr::fastestRowKernel(), true), nullptr);
}

TEST(RowConversion, PortableKernelSwapsRedAndBlue) {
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
