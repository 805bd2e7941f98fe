// Changes of pixel kind and size that the reference host offers.
#ifndef TGAWR_HOST_IMAGE_TRANSFORM_H
#define TGAWR_HOST_IMAGE_TRANSFORM_H

#include <cstdint>

#include "image.h"

// Grey from colour by the Rec. 601 weights, rounded; alpha is dropped.
Image toGrey(const Image& image);
// Red, green, blue, keeping alpha where the image has it.
Image toTrueColour(const Image& image);
// Multiplies colour by alpha, rounded, for files that declare associated alpha.
void premultiplyAlpha(Image& image);
// A copy of at most `maxSide` x `maxSide` pixels with the aspect ratio kept,
// each pixel taken from the centre of its area, so that palettes survive.
Image shrinkToFit(const Image& image, std::uint32_t maxSide);

#endif
