// The postage stamp, built while the image's rows pass on their way to the
// writer: each stamp pixel the average of the source pixels it covers (a box
// filter), weighted by straight alpha, in the image's own pixel kind.
#ifndef TGAWR_HOST_POSTAGE_STAMP_H
#define TGAWR_HOST_POSTAGE_STAMP_H

#include <cstdint>
#include <vector>

#include "image.h"

class PostageStamp {
public:
    // The stamp of an image of the description, its longer side shrunk to
    // `maxSide` with the aspect ratio kept; a smaller image gets a stamp of
    // its own size.
    PostageStamp(const ImageDescription& image, std::uint32_t maxSide);

    // Takes the image's rows in order, each in the description's layout.
    void addRow(const std::uint8_t* row);
    // Complete once every row of the image was added.
    const Image& image() const { return stamp; }

private:
    struct Sums {
        std::uint64_t count, alpha;
        std::uint64_t colour[3];          // plain
        std::uint64_t weightedColour[3];  // each multiplied by its alpha
    };

    void emitRow(std::uint32_t y);
    std::uint8_t nearestEntry(const std::uint8_t rgb[3]) const;

    ImageDescription source;
    Image stamp;
    std::vector<std::uint32_t> columnOf;  // the stamp column of each source column
    std::vector<Sums> sums;               // of the stamp row being gathered
    std::uint32_t sourceRow = 0;
    std::uint32_t stampRow = 0;
};

#endif
