// Rows turned to sRGB, the colours every reader of a TGA file assumes, since
// the format has no place for a colour profile. An image whose file says its
// colours are others (an ICC profile, H.273 numbers) is converted through
// lcms2, relative colorimetric with black-point compensation; grey stays
// grey, a palette is converted entry by entry, alpha is untouched, and CMYK
// inks are turned to RGB through their profile. An sRGB or untagged image
// passes as it is. In tgawr-save the stage, with lcms2, is a module of its
// own, loaded for the first image that needs it.
#ifndef TGAWR_HOST_COLOUR_DECODER_H
#define TGAWR_HOST_COLOUR_DECODER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "image_decoder.h"

// What lcms2 made of one colour description: a transform, or why none is needed.
struct ColourConversion;
// sRGB as lcms2 builds it, to compare with and convert to.
struct SrgbProfiles;

// The conversions of a run, each built once a colour description (building
// one costs milliseconds) and kept for every later file that has it. Jobs
// on several threads may share it.
class ColourTransforms {
public:
    ColourTransforms() = default;
    ColourTransforms(const ColourTransforms&) = delete;
    ColourTransforms& operator=(const ColourTransforms&) = delete;

    // The conversion of rows of the description to sRGB.
    std::shared_ptr<const ColourConversion> conversion(const ImageDescription& image);

private:
    std::mutex lock;
    std::shared_ptr<SrgbProfiles> srgb;  // made with the first conversion
    std::map<std::string, std::shared_ptr<const ColourConversion>> built;
};

struct ColourOptions {
    // False: the numbers pass as stored (CMYK inks still become RGB, by the
    // plain formula).
    bool convert = true;
    // Threads beside the caller's that convert bands of rows while the
    // decoder goes on; 0: rows are converted on the caller's thread.
    unsigned threads = 0;
    // Shared by the run's jobs; null: each image builds its own.
    ColourTransforms* transforms = nullptr;
};

// What the colour stage did, for the user.
struct ColourNote {
    std::string convertedFrom;  // the colour space converted from, when converted
    std::string warning;        // a profile that could not be used, and what was done instead
};

// H.273's number for a property left unspecified.
constexpr std::uint8_t kH273Unspecified = 2;

// What the colour description names: H.273 numbers unless they leave both
// primaries and transfer unspecified.
inline bool codedColour(const ColourDescription& colour) {
    return colour.coded && (colour.primaries != kH273Unspecified || colour.transfer != kH273Unspecified);
}

// Whether the image's rows go through the stage: inks always, else any
// colours its file names, when they are converted.
inline bool colourStageNeeded(const ImageDescription& image, const ColourOptions& options) {
    const ColourDescription& colour = image.colour;
    return colour.inks || (options.convert && (codedColour(colour) || !colour.iccProfile.empty()));
}

// The decoder whose rows are `stored`'s in sRGB: `stored` itself when they
// are already (or `options` says to keep them), else a stage that converts
// them. Its description says sRGB, and Rgb rows of inks are RGB. Null when
// the stage's module cannot be loaded, `note.warning` then saying why.
std::unique_ptr<ImageDecoder> colourDecoder(std::unique_ptr<ImageDecoder> stored, const ColourOptions& options,
                                            ColourNote& note);

#endif
