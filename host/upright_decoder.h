// Rows turned upright as the file's orientation says (TIFF's Orientation,
// EXIF's orientation tag), the same for every format. A TGA file records no
// orientation, so an image stored turned is written as it is shown.
#ifndef TGAWR_HOST_UPRIGHT_DECODER_H
#define TGAWR_HOST_UPRIGHT_DECODER_H

#include <memory>
#include <string>

#include "image_decoder.h"

// The decoder whose rows are `stored`'s turned upright: `stored` itself when
// it needs no turning (orientation 1, or a value outside 1 to 8), its rows
// mirrored one at a time for 2, and otherwise its whole image read at once,
// within the pixel limit and taken from the budget, and served turned (width
// and height swapped for 5 to 8). Null with `error` when the image cannot be
// held or read.
std::unique_ptr<ImageDecoder> uprightDecoder(std::unique_ptr<ImageDecoder> stored, const DecodeLimits& limits,
                                             std::string& error);

#endif
