// The x86 vector kernels, each in a file of its own compiled for its
// instruction set (built only where the build defines TGAWR_X86_KERNELS).
// They read and write as tga_row_conversion.h says of a RowConverter.
#ifndef TGAWR_TGA_ROW_KERNELS_H
#define TGAWR_TGA_ROW_KERNELS_H

#include <cstdint>

namespace tgawr {

void ssse3ToBgr(const std::uint8_t* hostRow, std::uint8_t* fileRow, std::uint32_t pixels);
void ssse3ToBgra(const std::uint8_t* hostRow, std::uint8_t* fileRow, std::uint32_t pixels);
void avx2ToBgr(const std::uint8_t* hostRow, std::uint8_t* fileRow, std::uint32_t pixels);
void avx2ToBgra(const std::uint8_t* hostRow, std::uint8_t* fileRow, std::uint32_t pixels);

}  // namespace tgawr

// Byte shuffles for four pixels: red and blue swapped, and for 24 bits the
// fourth byte dropped, packing 12 bytes at the front (the rest zeroed).
#define TGAWR_SWAP_TO_BGRA 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15
#define TGAWR_PACK_TO_BGR 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

#endif
