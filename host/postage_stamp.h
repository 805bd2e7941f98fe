// The postage stamp, built while the image's rows pass on their way to the
// writer: each stamp pixel the average of the source pixels it covers (a box
// filter), weighted by straight alpha, in the image's own pixel kind. Along a
// side at least twice the stamp's, each source pixel goes whole to the stamp
// pixel it falls in; along a shorter one, each is weighed by the part of it
// that each stamp pixel covers.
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

    // About the memory such a stamp holds.
    static std::uint64_t bytesFor(const ImageDescription& image, std::uint32_t maxSide);

    // Takes the image's rows in order, each in the description's layout.
    void addRow(const std::uint8_t* row);
    // Complete once every row of the image was added.
    const Image& image() const { return stamp; }

private:
    // How the source pixels along one side fall into the stamp's: source
    // pixel i gives `first` weight to stamp pixel `stampOf`, and the rest of
    // its `whole` weight to the next one.
    struct Axis {
        std::vector<std::uint32_t> stampOf;
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> end;    // past the last source pixel of each stamp pixel
        std::vector<std::uint64_t> total;  // the weight each stamp pixel gathers
        std::uint32_t whole = 1;
        bool split = false;  // some source pixels are shared by two stamp pixels

        void build(std::uint32_t sourceSize, std::uint32_t stampSize);
    };

    template <typename Pixel>
    void gather(const Pixel& pixel);
    void emitRow(std::uint32_t y);
    std::uint8_t nearestEntry(const std::uint8_t rgb[3]) const;

    ImageDescription source;
    Image stamp;
    Axis across, down;
    // The sums gathered for each stamp pixel: one set a stamp column, of
    // `channels` each; those of one source row, then of the stamp row being
    // gathered and of the one after it (which a shared source row reaches).
    unsigned channels = 0;
    bool weighted = false;  // colour weighted by straight alpha
    std::vector<std::uint8_t> paletteRgb;  // red, green, blue of each entry
    std::vector<std::uint32_t> rowSums;
    std::vector<std::uint64_t> sums, nextSums;
    std::uint32_t sourceRow = 0;
    std::uint32_t stampRow = 0;
};

#endif
