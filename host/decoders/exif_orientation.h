// The orientation an EXIF block records, read with libexif, for the formats
// that carry one (JPEG's APP1 segment, PNG's eXIf chunk, WebP's EXIF chunk).
#ifndef TGAWR_HOST_DECODERS_EXIF_ORIENTATION_H
#define TGAWR_HOST_DECODERS_EXIF_ORIENTATION_H

#include <cstddef>
#include <cstdint>

// The orientation tag of the block's first image directory, 1 to 8; 1 (as
// stored) when the block has none or is damaged. `block` is the TIFF
// structure, with or without the "Exif\0\0" header that JPEG puts before it.
std::uint8_t exifOrientation(const std::uint8_t* block, std::size_t size);

#endif
