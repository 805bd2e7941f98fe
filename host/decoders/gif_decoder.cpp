// GIF through giflib: the first frame, placed on its logical screen and
// clipped to it. The palette stays when the frame covers the screen and
// every pixel is opaque; otherwise the image becomes red, green, blue,
// alpha, the screen outside the frame transparent. Only the frame's indices
// are held; the screen's rows are made as they are asked for. A file
// without a colour table gets the one decoders have always given it: black,
// white, then greys.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "decoder_support.h"
#include "decoders.h"

namespace {

int readFile(GifFileType* gif, GifByteType* data, int size) {
    return static_cast<int>(std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(gif->UserData)));
}

struct GifClose {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using Gif = std::unique_ptr<GifFileType, GifClose>;

std::string gifError(int code) {
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) return "the file is truncated";
    const char* text = GifErrorString(code);
    return std::string("not a valid GIF file (") + (text != nullptr ? text : "unknown error") + ")";
}

constexpr int kNoTransparency = -1;

// The transparent index a graphic control extension names, if it does.
int transparentIndex(GifByteType* extension) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(extension[0], extension + 1, &control) != GIF_OK) return kNoTransparency;
    return control.TransparentColor;
}

class GifDecoder final : public ImageDecoder {
public:
    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        int code = 0;
        gif.reset(DGifOpen(file, readFile, &code));
        if (!gif) return failWith(error, gifError(code));
        const auto screenWidth = static_cast<std::uint32_t>(gif->SWidth);
        const auto screenHeight = static_cast<std::uint32_t>(gif->SHeight);
        if (!withinSideLimit(screenWidth, screenHeight, limits, error)) return false;
        if (!readFirstFrame(limits, error)) return false;
        const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
        if (map != nullptr) {
            colourCount = static_cast<std::uint32_t>(map->ColorCount);
            colours.assign(map->Colors, map->Colors + colourCount);
        } else {
            colourCount = 256;
            for (unsigned i = 0; i < colourCount; ++i) {
                const auto level = static_cast<GifByteType>(i == 1 ? 255 : i);
                colours.push_back(GifColorType{level, level, level});
            }
        }
        gif.reset();  // all that is needed is held

        // What of the frame lies on the screen.
        shownWidth = left < screenWidth ? std::min(frameWidth, screenWidth - left) : 0;
        shownHeight = top < screenHeight ? std::min(frameHeight, screenHeight - top) : 0;
        bool opaque = left == 0 && top == 0 && shownWidth == screenWidth && shownHeight == screenHeight;
        for (std::uint32_t y = 0; opaque && transparent != kNoTransparency && y < shownHeight; ++y) {
            opaque = std::memchr(frame.row(y), transparent, shownWidth) == nullptr;
        }
        image = describeImage(opaque ? PixelKind::Palette : PixelKind::Rgba, screenWidth, screenHeight);
        if (opaque) {
            image.paletteEntries = colourCount < 256 ? colourCount : 256;
            for (std::uint32_t i = 0; i < image.paletteEntries; ++i) {
                image.palette[i * 3] = colours[i].Blue;
                image.palette[i * 3 + 1] = colours[i].Green;
                image.palette[i * 3 + 2] = colours[i].Red;
            }
        }
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        const std::uint32_t y = next++;
        if (image.kind == PixelKind::Palette) {
            std::memcpy(row, frame.row(y), shownWidth);
            return true;
        }
        // Outside the frame the screen stays clear; a transparent index
        // keeps its colour, with no alpha.
        std::memset(row, 0, image.rowSize());
        if (y < top || y - top >= shownHeight) return true;
        const std::uint8_t* indices = frame.row(y - top);
        std::uint8_t* out = row + 4 * std::size_t{left};
        for (std::uint32_t x = 0; x < shownWidth; ++x, out += 4) {
            const std::uint8_t index = indices[x];
            const GifColorType colour = index < colourCount ? colours[index] : GifColorType{0, 0, 0};
            out[0] = colour.Red;
            out[1] = colour.Green;
            out[2] = colour.Blue;
            out[3] = index == transparent ? 0 : 255;
        }
        return true;
    }

private:
    // Reads records up to the first image, whose indices are held.
    bool readFirstFrame(const DecodeLimits& limits, std::string& error) {
        while (true) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return failWith(error, gifError(gif->Error));
            if (record == TERMINATE_RECORD_TYPE) return failWith(error, "the file holds no image");
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* extension = nullptr;
                if (DGifGetExtension(gif.get(), &code, &extension) != GIF_OK) {
                    return failWith(error, gifError(gif->Error));
                }
                while (extension != nullptr) {
                    if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparentIndex(extension);
                    if (DGifGetExtensionNext(gif.get(), &extension) != GIF_OK) {
                        return failWith(error, gifError(gif->Error));
                    }
                }
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif.get()) != GIF_OK) return failWith(error, gifError(gif->Error));
            const GifImageDesc& desc = gif->Image;
            if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
                return failWith(error, "not a valid GIF file (its first frame has no pixels)");
            }
            left = static_cast<std::uint32_t>(desc.Left);
            top = static_cast<std::uint32_t>(desc.Top);
            frameWidth = static_cast<std::uint32_t>(desc.Width);
            frameHeight = static_cast<std::uint32_t>(desc.Height);
            if (!frame.hold(frameWidth, frameWidth, frameHeight, limits, error)) return false;
            // Interlaced rows arrive in four passes: every 8th from 0, from
            // 4, every 4th from 2, every 2nd from 1.
            const std::uint32_t starts[] = {0, 4, 2, 1};
            const std::uint32_t steps[] = {8, 8, 4, 2};
            const int passes = desc.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                const std::uint32_t start = desc.Interlace ? starts[pass] : 0;
                const std::uint32_t step = desc.Interlace ? steps[pass] : 1;
                for (std::uint32_t y = start; y < frameHeight; y += step) {
                    if (DGifGetLine(gif.get(), frame.row(y), desc.Width) != GIF_OK) {
                        return failWith(error, gifError(gif->Error));
                    }
                }
            }
            return true;
        }
    }

    Gif gif;
    int transparent = kNoTransparency;
    HeldPixels frame;  // its indices
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    std::uint32_t shownWidth = 0;  // of the frame, on the screen
    std::uint32_t shownHeight = 0;
    std::vector<GifColorType> colours;
    std::uint32_t colourCount = 0;
    std::uint32_t next = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> openGifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<GifDecoder>(file, limits, error);
}
