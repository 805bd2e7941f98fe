#include "upright_decoder.h"

#include <cstring>
#include <utility>
#include <vector>

#include "decoders/decoder_support.h"

namespace {

constexpr std::uint8_t kTopLeft = 1;     // as stored
constexpr std::uint8_t kTopRight = 2;    // mirrored left to right
constexpr std::uint8_t kBottomRight = 3; // turned half round
constexpr std::uint8_t kBottomLeft = 4;  // mirrored top to bottom
constexpr std::uint8_t kLeftTop = 5;     // stored rows are the shown columns, first on the left
constexpr std::uint8_t kRightTop = 6;    // shown turned a quarter clockwise
constexpr std::uint8_t kRightBottom = 7; // stored rows are the shown columns, first on the right, reversed
constexpr std::uint8_t kLeftBottom = 8;  // shown turned a quarter anticlockwise

bool swapsSides(std::uint8_t orientation) { return orientation >= kLeftTop && orientation <= kLeftBottom; }

// Each row of the stored decoder mirrored left to right, as it comes.
class MirroredDecoder final : public ImageDecoder {
public:
    explicit MirroredDecoder(std::unique_ptr<ImageDecoder> decoder) : stored(std::move(decoder)) {
        image = stored->description();
        image.orientation = kTopLeft;
        row.resize(image.rowSize());
    }

    bool readRow(std::uint8_t* out) override {
        if (!stored->readRow(row.data())) return fail(stored->error());
        const std::size_t pixel = image.bytesPerPixel();
        const std::uint8_t* in = row.data() + row.size();
        for (std::uint32_t x = 0; x < image.width; ++x, out += pixel) {
            in -= pixel;
            std::memcpy(out, in, pixel);
        }
        return true;
    }
    const std::string& warning() const override { return stored->warning(); }

private:
    std::unique_ptr<ImageDecoder> stored;
    std::vector<std::uint8_t> row;
};

// The stored image held whole; each shown row gathered from it, pixel x of
// shown row y lying at first(y) + x * step in the stored pixels.
class TurnedDecoder final : public ImageDecoder {
public:
    explicit TurnedDecoder(const ImageDescription& description) : stored(description) {
        image = stored;
        image.orientation = kTopLeft;
        if (swapsSides(stored.orientation)) std::swap(image.width, image.height);
    }

    // Reads every row of `decoder`, within the limits; false with `error`.
    bool load(ImageDecoder& decoder, const DecodeLimits& limits, std::string& error) {
        if (!pixels.hold(stored.rowSize(), stored.width, stored.height, limits, error)) {
            error += ", to turn it upright (--no-orient keeps the rows as stored)";
            return false;
        }
        for (std::uint32_t y = 0; y < stored.height; ++y) {
            if (!decoder.readRow(pixels.row(y))) {
                error = decoder.error();
                return false;
            }
        }
        note = decoder.warning();
        return true;
    }

    bool readRow(std::uint8_t* out) override {
        if (next >= image.height) return fail("no more rows");
        const auto pixel = static_cast<std::ptrdiff_t>(stored.bytesPerPixel());
        const auto storedRow = static_cast<std::ptrdiff_t>(stored.rowSize());
        const std::ptrdiff_t lastX = static_cast<std::ptrdiff_t>(stored.width) - 1;
        const std::ptrdiff_t lastY = static_cast<std::ptrdiff_t>(stored.height) - 1;
        const auto y = static_cast<std::ptrdiff_t>(next++);
        // The stored column and row of shown pixel 0 of row y, and the step
        // in bytes to its neighbour on the right.
        std::ptrdiff_t column = 0, line = 0, step = 0;
        switch (stored.orientation) {
            case kBottomRight: column = lastX, line = lastY - y, step = -pixel; break;
            case kBottomLeft: column = 0, line = lastY - y, step = pixel; break;
            case kLeftTop: column = y, line = 0, step = storedRow; break;
            case kRightTop: column = y, line = lastY, step = -storedRow; break;
            case kRightBottom: column = lastX - y, line = lastY, step = -storedRow; break;
            default: column = lastX - y, line = 0, step = storedRow; break;  // kLeftBottom
        }
        const std::uint8_t* in = pixels.data() + line * storedRow + column * pixel;
        if (pixel == 1) {
            for (std::uint32_t x = 0; x < image.width; ++x, in += step) out[x] = *in;
        } else {
            for (std::uint32_t x = 0; x < image.width; ++x, in += step, out += 4) std::memcpy(out, in, 4);
        }
        return true;
    }

private:
    ImageDescription stored;
    HeldPixels pixels;
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> uprightDecoder(std::unique_ptr<ImageDecoder> stored, const DecodeLimits& limits,
                                             std::string& error) {
    const std::uint8_t orientation = stored->description().orientation;
    if (orientation <= kTopLeft || orientation > kLeftBottom) return stored;
    if (orientation == kTopRight) return std::make_unique<MirroredDecoder>(std::move(stored));
    auto turned = std::make_unique<TurnedDecoder>(stored->description());
    if (!turned->load(*stored, limits, error)) return nullptr;
    return turned;
}
