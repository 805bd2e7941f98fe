// Changes of pixel kind and of alpha meaning that the reference host makes,
// one row at a time as the rows pass from the decoder to the writer.
#ifndef TGAWR_HOST_ROW_TRANSFORM_H
#define TGAWR_HOST_ROW_TRANSFORM_H

#include <cstdint>

#include "image.h"

enum class KindChoice {
    AsIs,        // grey stays grey, a palette stays colour-mapped
    Grey,        // grey from colour by the Rec. 601 weights, rounded; alpha dropped
    TrueColour,  // red, green, blue, keeping alpha where the image has it
};

// What an image of the `source` description is written as: its kind under
// the choice, its palette, and the alpha meaning asked for (`alphaMeaning`
// when given, else the source's own).
ImageDescription outputDescription(const ImageDescription& source, KindChoice choice, const std::uint32_t* alphaMeaning);

// The red, green, blue and alpha of pixel x of a row of the description,
// whatever its kind.
void pixelRgba(const ImageDescription& image, const std::uint8_t* row, std::uint32_t x, std::uint8_t rgba[4]);

// Whether rows of the source are the output's already, with nothing to do.
bool rowsPassUnchanged(const ImageDescription& source, const ImageDescription& output);

// Converts one row from the source's description to the output's. The rows
// must not overlap.
void transformRow(const ImageDescription& source, const ImageDescription& output, const std::uint8_t* in,
                  std::uint8_t* out);

#endif
