// The decoder that turns rows upright, over a decoder of its own that
// reports each orientation: every value against the pixel order built from
// the orientation's definition, which corner and side of the stored image
// the shown image's first row and column are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "upright_decoder.h"

namespace {

// Rows of an asymmetric pattern, each pixel telling its stored place; fails
// at row `failAt`.
class PatternDecoder final : public ImageDecoder {
public:
    PatternDecoder(PixelKind kind, std::uint32_t width, std::uint32_t height, std::uint8_t orientation,
                   std::uint32_t failAt = ~0u)
        : failRow(failAt) {
        image = describeImage(kind, width, height);
        image.orientation = orientation;
    }

    static std::uint8_t value(std::uint32_t x, std::uint32_t y, unsigned c) {
        return static_cast<std::uint8_t>(x * 7 + y * 31 + c * 64 + 1);
    }

    bool readRow(std::uint8_t* row) override {
        if (next == failRow) return fail("the file is truncated");
        for (std::uint32_t x = 0; x < image.width; ++x) {
            for (unsigned c = 0; c < image.bytesPerPixel(); ++c) row[x * image.bytesPerPixel() + c] = value(x, next, c);
        }
        ++next;
        return true;
    }

private:
    std::uint32_t next = 0;
    std::uint32_t failRow;
};

// Where shown pixel (x, y) lies in the stored image of width w and height h,
// from the orientation's meaning: the stored first row lies along the shown
// side named first, the stored first column along the side named second.
void storedPlace(std::uint8_t orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                 std::uint32_t& sx, std::uint32_t& sy) {
    switch (orientation) {
        case 1: sx = x, sy = y; return;                   // top, left
        case 2: sx = w - 1 - x, sy = y; return;           // top, right
        case 3: sx = w - 1 - x, sy = h - 1 - y; return;   // bottom, right
        case 4: sx = x, sy = h - 1 - y; return;           // bottom, left
        case 5: sx = y, sy = x; return;                   // left, top
        case 6: sx = y, sy = h - 1 - x; return;           // right, top
        case 7: sx = w - 1 - y, sy = h - 1 - x; return;   // right, bottom
        default: sx = w - 1 - y, sy = x; return;          // left, bottom
    }
}

struct Case {
    PixelKind kind;
    std::uint8_t orientation;
};

class Upright : public ::testing::TestWithParam<Case> {};

TEST_P(Upright, ShowsEachPixelWhereTheOrientationPutsIt) {
    const Case c = GetParam();
    constexpr std::uint32_t kWidth = 5, kHeight = 3;
    DecodeLimits limits;
    std::string error;
    auto upright = uprightDecoder(std::make_unique<PatternDecoder>(c.kind, kWidth, kHeight, c.orientation), limits,
                                  error);
    ASSERT_NE(upright, nullptr) << error;
    const ImageDescription& shown = upright->description();
    const bool swapped = c.orientation >= 5;
    EXPECT_EQ(shown.width, swapped ? kHeight : kWidth);
    EXPECT_EQ(shown.height, swapped ? kWidth : kHeight);
    EXPECT_EQ(shown.orientation, 1);
    std::vector<std::uint8_t> row(shown.rowSize());
    for (std::uint32_t y = 0; y < shown.height; ++y) {
        ASSERT_TRUE(upright->readRow(row.data())) << upright->error();
        for (std::uint32_t x = 0; x < shown.width; ++x) {
            std::uint32_t sx = 0, sy = 0;
            storedPlace(c.orientation, x, y, kWidth, kHeight, sx, sy);
            for (unsigned k = 0; k < shown.bytesPerPixel(); ++k) {
                ASSERT_EQ(row[x * shown.bytesPerPixel() + k], PatternDecoder::value(sx, sy, k))
                    << "orientation " << int{c.orientation} << " at " << x << ", " << y;
            }
        }
    }
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (PixelKind kind : {PixelKind::Grey, PixelKind::Rgba}) {
        for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) cases.push_back({kind, orientation});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOrientation, Upright, ::testing::ValuesIn(allCases()));

TEST(UprightDecoder, LeavesAnUnknownOrientationAsStored) {
    DecodeLimits limits;
    std::string error;
    auto stored = std::make_unique<PatternDecoder>(PixelKind::Grey, 4, 2, 9);
    const ImageDecoder* raw = stored.get();
    EXPECT_EQ(uprightDecoder(std::move(stored), limits, error).get(), raw);
}

TEST(UprightDecoder, RefusesAnImageOverThePixelLimitOrTheBudget) {
    std::string error;
    DecodeLimits limits;
    limits.maxPixels = 14;
    EXPECT_EQ(uprightDecoder(std::make_unique<PatternDecoder>(PixelKind::Grey, 5, 3, 6), limits, error), nullptr);
    EXPECT_NE(error.find("--no-orient"), std::string::npos) << error;

    MemoryBudget budget(59);
    limits = DecodeLimits{};
    limits.budget = &budget;
    EXPECT_EQ(uprightDecoder(std::make_unique<PatternDecoder>(PixelKind::Rgba, 5, 3, 8), limits, error), nullptr);
    EXPECT_NE(error.find("--max-memory"), std::string::npos) << error;
    // Exactly the budget fits, and is given back with the decoder.
    MemoryBudget enough(60);
    limits.budget = &enough;
    {
        auto upright = uprightDecoder(std::make_unique<PatternDecoder>(PixelKind::Rgba, 5, 3, 8), limits, error);
        ASSERT_NE(upright, nullptr) << error;
        MemoryHold more;
        EXPECT_FALSE(more.take(&enough, 1));  // this thread holds all of it, and none would give back
    }
    MemoryHold all;
    EXPECT_TRUE(all.take(&enough, 60));
}

TEST(UprightDecoder, PassesOnTheStoredDecodersFailure) {
    DecodeLimits limits;
    std::string error;
    for (const std::uint8_t orientation : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{6}}) {
        auto upright = uprightDecoder(std::make_unique<PatternDecoder>(PixelKind::Rgb, 4, 3, orientation, 1), limits,
                                      error);
        if (upright) {
            std::vector<std::uint8_t> row(upright->description().rowSize());
            EXPECT_TRUE(upright->readRow(row.data()));
            EXPECT_FALSE(upright->readRow(row.data()));
            error = upright->error();
        }
        EXPECT_EQ(error, "the file is truncated") << int{orientation};
    }
}

}  // namespace
