// Reading images from files: PNG of every colour type and depth through
// libspng, and JPEG, BMP, PNM, GIF and other common formats through stb_image.
#ifndef TGAWR_HOST_IMAGE_INPUT_H
#define TGAWR_HOST_IMAGE_INPUT_H

#include <cstdint>
#include <string>

#include "image.h"

// Reads the image at `path`. Grey stays grey, a palette stays a palette, and
// anything with transparency becomes red, green, blue, alpha; 16-bit samples
// are reduced to 8. An image wider or taller than `maxSide` is refused before
// it is decoded. On failure answers false and says why in `error`.
bool loadImage(const std::string& path, std::uint32_t maxSide, Image& image, std::string& error);

#endif
