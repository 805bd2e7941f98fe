// The plain per-pixel conversion: the portable kernel, and the tail of every
// vector kernel. Internal linkage on purpose: each kernel file, compiled for
// its own instruction set, gets its own copy, and no copy built with newer
// instructions can become the one that other files call.
#ifndef TGAWR_TGA_ROW_SCALAR_H
#define TGAWR_TGA_ROW_SCALAR_H

#include <cstdint>

namespace tgawr {

static inline void scalarToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

static inline void scalarToBgra(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
    }
}

}  // namespace tgawr

#endif
