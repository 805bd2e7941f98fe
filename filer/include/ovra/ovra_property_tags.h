// Property and capability tags. Those from 254 to 338 are the TIFF 6.0 tags
// with the same meaning; those from 16650 up are private to the host.
#ifndef OVRA_PROPERTY_TAGS_H
#define OVRA_PROPERTY_TAGS_H

#include "ovra_file_service.h"

namespace OvraTag {

constexpr PropertyTag NewSubfileType = 254;
constexpr PropertyTag ImageWidth = 256;
constexpr PropertyTag ImageLength = 257;
constexpr PropertyTag BitsPerSample = 258;
constexpr PropertyTag Compression = 259;
constexpr PropertyTag PhotometricInterpretation = 262;
constexpr PropertyTag Orientation = 274;
constexpr PropertyTag SamplesPerPixel = 277;
constexpr PropertyTag ColorMap = 320;
constexpr PropertyTag ExtraSamples = 338;
constexpr PropertyTag PrivateTag16650 = 16650;
constexpr PropertyTag PrivateTag16891 = 16891;
constexpr PropertyTag PrivateTag16892 = 16892;
constexpr PropertyTag PrivateTag16893 = 16893;
constexpr PropertyTag PrivateTag16894 = 16894;
constexpr PropertyTag Gamma = 16901;
constexpr PropertyTag CompressionList = 16906;

}  // namespace OvraTag

// Values of NewSubfileType, PhotometricInterpretation and ExtraSamples.
constexpr std::int32_t kSubfileReducedImage = 1;
constexpr std::int32_t kPhotometricPalette = 3;
constexpr std::uint32_t kExtraSamplesUnspecified = 0;
constexpr std::uint32_t kExtraSamplesAssociatedAlpha = 1;
constexpr std::uint32_t kExtraSamplesUnassociatedAlpha = 2;

#endif
