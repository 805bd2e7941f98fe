// Turning the host's four-byte pixels into the file's blue, green, red order.
#ifndef TGAWR_TGA_ROW_CONVERSION_H
#define TGAWR_TGA_ROW_CONVERSION_H

#include <cstdint>

namespace tgawr {

// Reads `pixels` host pixels of four bytes (red, green, blue, fourth) and
// writes them as blue, green, red (3 bytes each), or with `withAlpha` as blue,
// green, red, alpha (4 bytes each). The two rows must not overlap.
void convertHostRow(const std::uint8_t* hostRow, std::uint8_t* fileRow,
                    std::uint32_t pixels, bool withAlpha);

}  // namespace tgawr

#endif
