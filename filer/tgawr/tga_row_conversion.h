// Turning the host's four-byte pixels into the file's blue, green, red order,
// with the fastest kernel the processor runs.
#ifndef TGAWR_TGA_ROW_CONVERSION_H
#define TGAWR_TGA_ROW_CONVERSION_H

#include <cstdint>

namespace tgawr {

// Reads `pixels` host pixels of four bytes (red, green, blue, fourth) and
// writes them as blue, green, red (3 bytes each) or, converting with alpha,
// as blue, green, red, alpha (4 bytes each). The rows must not overlap.
using RowConverter = void (*)(const std::uint8_t* hostRow, std::uint8_t* fileRow, std::uint32_t pixels);

enum class RowKernel { Portable, Ssse3, Avx2 };

// The best kernel this processor and its operating system support, found
// once per process.
RowKernel fastestRowKernel();
// The converter of a kernel, or null where the processor cannot run it or
// the build has it not.
RowConverter rowConverter(RowKernel kernel, bool withAlpha);
const char* rowKernelName(RowKernel kernel);

}  // namespace tgawr

#endif
