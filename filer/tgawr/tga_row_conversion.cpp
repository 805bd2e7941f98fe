#include "tga_row_conversion.h"

namespace tgawr {

void convertHostRow(const std::uint8_t* hostRow, std::uint8_t* fileRow,
                    std::uint32_t pixels, bool withAlpha) {
    if (withAlpha) {
        for (std::uint32_t i = 0; i < pixels; ++i, hostRow += 4, fileRow += 4) {
            fileRow[0] = hostRow[2];
            fileRow[1] = hostRow[1];
            fileRow[2] = hostRow[0];
            fileRow[3] = hostRow[3];
        }
    } else {
        for (std::uint32_t i = 0; i < pixels; ++i, hostRow += 4, fileRow += 3) {
            fileRow[0] = hostRow[2];
            fileRow[1] = hostRow[1];
            fileRow[2] = hostRow[0];
        }
    }
}

}  // namespace tgawr
