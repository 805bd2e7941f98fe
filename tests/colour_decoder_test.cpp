// The colour stage's bands of rows, converted on other threads while the
// decoder goes on: the same rows as converted on the caller's thread alone,
// in order, with alpha untouched, and a decoder that fails half way fails at
// the same row with its own message, having given every row before it.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <memory>
#include <string>
#include <vector>

#include "colour_decoder.h"

namespace {

// Display P3's profile, as lcms2 builds it from the primaries.
std::vector<std::uint8_t> displayP3() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// Rows of a pattern tagged Display P3; fails at row `failAt`.
class TaggedDecoder final : public ImageDecoder {
public:
    TaggedDecoder(std::uint32_t width, std::uint32_t height, std::uint32_t failAt) : failRow(failAt) {
        image = describeImage(PixelKind::Rgba, width, height);
        image.colour.iccProfile = displayP3();
    }

    bool readRow(std::uint8_t* row) override {
        if (next == failRow) return fail("the file is truncated");
        for (std::uint32_t i = 0; i < image.rowSize(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + next * 31);
        ++next;
        return true;
    }

private:
    std::uint32_t next = 0;
    std::uint32_t failRow;
};

struct Read {
    std::vector<std::vector<std::uint8_t>> rows;
    std::string error;
};

Read readAll(std::uint32_t width, std::uint32_t height, std::uint32_t failAt, unsigned threads,
             ColourTransforms& transforms) {
    ColourOptions options;
    options.threads = threads;
    options.transforms = &transforms;
    ColourNote note;
    std::unique_ptr<ImageDecoder> decoder =
        colourDecoder(std::make_unique<TaggedDecoder>(width, height, failAt), options, note);
    EXPECT_FALSE(note.convertedFrom.empty());
    EXPECT_TRUE(note.warning.empty());
    Read read;
    std::vector<std::uint8_t> row(decoder->description().rowSize());
    for (std::uint32_t y = 0; y < height; ++y) {
        if (!decoder->readRow(row.data())) {
            read.error = decoder->error();
            break;
        }
        read.rows.push_back(row);
    }
    return read;
}

TEST(ColourDecoder, BandsOnOtherThreadsGiveTheCallersRows) {
    ColourTransforms transforms;
    // 3000 pixels a row of four bytes: 87 rows a band, so 40 bands.
    const std::uint32_t width = 3000, height = 3500;
    const Read alone = readAll(width, height, ~0u, 0, transforms);
    ASSERT_EQ(alone.rows.size(), height);
    EXPECT_TRUE(alone.error.empty());
    std::vector<std::uint8_t> first(std::size_t{width} * 4);
    TaggedDecoder(width, height, ~0u).readRow(first.data());
    EXPECT_NE(alone.rows[0], first);  // converted
    for (std::size_t i = 3; i < first.size(); i += 4) ASSERT_EQ(alone.rows[0][i], first[i]);  // alpha as it was
    for (unsigned threads : {1u, 3u, 8u}) {
        const Read together = readAll(width, height, ~0u, threads, transforms);
        EXPECT_EQ(together.rows, alone.rows) << threads << " threads";
    }
}

TEST(ColourDecoder, ADecoderFailingHalfWayFailsAtItsRow) {
    ColourTransforms transforms;
    const std::uint32_t width = 3000, height = 3500;
    for (std::uint32_t failAt : {0u, 1u, 86u, 87u, 1000u, 3499u}) {
        for (unsigned threads : {0u, 4u}) {
            const Read read = readAll(width, height, failAt, threads, transforms);
            EXPECT_EQ(read.rows.size(), failAt) << failAt << ", " << threads << " threads";
            EXPECT_EQ(read.error, "the file is truncated");
        }
    }
}

}  // namespace
