// GIF through giflib: the first frame, composited onto its logical screen.
// The palette stays when every pixel is opaque; otherwise the image becomes
// red, green, blue, alpha, the screen outside the frame transparent.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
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

bool failWith(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

// The transparent index a graphic control extension names, if it does.
int transparentIndex(GifByteType* extension) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(extension[0], extension + 1, &control) != GIF_OK) return kNoTransparency;
    return control.TransparentColor;
}

// Reads records up to the first image, whose indices land in `frame`.
bool readFirstFrame(GifFileType* gif, std::vector<std::uint8_t>& frame, int& transparent, std::string& error) {
    transparent = kNoTransparency;
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return failWith(error, gifError(gif->Error));
        if (record == TERMINATE_RECORD_TYPE) return failWith(error, "the file holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK) return failWith(error, gifError(gif->Error));
            while (extension != nullptr) {
                if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparentIndex(extension);
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK) return failWith(error, gifError(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return failWith(error, gifError(gif->Error));
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
            desc.Left + desc.Width > gif->SWidth || desc.Top + desc.Height > gif->SHeight) {
            return failWith(error, "the first frame does not fit the screen");
        }
        frame = imageBytes(static_cast<std::size_t>(desc.Width) * static_cast<std::size_t>(desc.Height),
                           static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height));
        const auto width = static_cast<std::size_t>(desc.Width);
        const auto height = static_cast<std::size_t>(desc.Height);
        // Interlaced rows arrive in four passes: every 8th from 0, from 4,
        // every 4th from 2, every 2nd from 1.
        const std::size_t starts[] = {0, 4, 2, 1};
        const std::size_t steps[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const std::size_t start = desc.Interlace ? starts[pass] : 0;
            const std::size_t step = desc.Interlace ? steps[pass] : 1;
            for (std::size_t y = start; y < height; y += step) {
                if (DGifGetLine(gif, &frame[y * width], desc.Width) != GIF_OK) {
                    return failWith(error, gifError(gif->Error));
                }
            }
        }
        return true;
    }
}

}  // namespace

std::unique_ptr<ImageDecoder> openGifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    int code = 0;
    Gif gif(DGifOpen(file, readFile, &code));
    if (!gif) {
        error = gifError(code);
        return nullptr;
    }
    const auto screenWidth = static_cast<std::uint32_t>(gif->SWidth);
    const auto screenHeight = static_cast<std::uint32_t>(gif->SHeight);
    if (!withinSideLimit(screenWidth, screenHeight, limits, error) ||
        !withinPixelLimit(screenWidth, screenHeight, limits, error)) {
        return nullptr;
    }
    std::vector<std::uint8_t> frame;
    int transparent = kNoTransparency;
    if (!readFirstFrame(gif.get(), frame, transparent, error)) return nullptr;
    const ColorMapObject* colours = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    if (colours == nullptr) {
        error = "the file has no colour table";
        return nullptr;
    }

    const GifImageDesc& desc = gif->Image;
    const auto left = static_cast<std::uint32_t>(desc.Left);
    const auto top = static_cast<std::uint32_t>(desc.Top);
    const auto frameWidth = static_cast<std::uint32_t>(desc.Width);
    const auto frameHeight = static_cast<std::uint32_t>(desc.Height);
    const bool covers = frameWidth == screenWidth && frameHeight == screenHeight;
    bool opaque = covers;
    for (std::size_t i = 0; opaque && i < frame.size(); ++i) opaque = frame[i] != transparent;

    Image whole = makeImage(describeImage(opaque ? PixelKind::Palette : PixelKind::Rgba, screenWidth, screenHeight));
    if (opaque) {
        whole.paletteEntries = static_cast<std::uint32_t>(colours->ColorCount);
        for (std::uint32_t i = 0; i < whole.paletteEntries && i < 256; ++i) {
            whole.palette[i * 3] = colours->Colors[i].Blue;
            whole.palette[i * 3 + 1] = colours->Colors[i].Green;
            whole.palette[i * 3 + 2] = colours->Colors[i].Red;
        }
        for (std::uint32_t y = 0; y < frameHeight; ++y) {
            std::copy_n(&frame[std::size_t{y} * frameWidth], frameWidth, whole.row(y));
        }
    } else {
        // Outside the frame the screen stays clear; a transparent index
        // keeps its colour, with no alpha.
        for (std::uint32_t y = 0; y < frameHeight; ++y) {
            std::uint8_t* out = whole.row(top + y) + 4 * std::size_t{left};
            for (std::uint32_t x = 0; x < frameWidth; ++x, out += 4) {
                const int index = frame[std::size_t{y} * frameWidth + x];
                const GifColorType colour =
                    index < colours->ColorCount ? colours->Colors[index] : GifColorType{0, 0, 0};
                out[0] = colour.Red;
                out[1] = colour.Green;
                out[2] = colour.Blue;
                out[3] = index == transparent ? 0 : 255;
            }
        }
    }
    return std::make_unique<WholeImageDecoder>(std::move(whole));
}
