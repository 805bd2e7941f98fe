/*
 * Loads a whole image file into an Image, choosing the decoder by the file's first bytes.
 * loadImage opens the file, and one that starts with the PNG signature goes to loadPng, anything
 * else to loadOther. Both read the dimensions, pass them through checkSize, and only then allocate
 * and decode. Failures go through fail, which puts the path before the reason, and the file and
 * library objects are released by their owners on every return.
 */
#include "image_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <spng.h>
#include <stb/stb_image.h>

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Colour types as the PNG header stores them; a tRNS chunk can add transparency to a type that has
// no alpha channel of its own.
enum PngColourType : std::uint8_t {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Always answers false, so a caller can set the error and return in one statement.
bool fail(std::string& error, const std::string& path, const std::string& why) {
    error = path + ": " + why;
    return false;
}

// A side equal to maxSide passes; one pixel more on either side is refused.
bool checkSize(std::uint64_t width, std::uint64_t height, std::uint32_t maxSide, const std::string& path,
               std::string& error) {
    if (width <= maxSide && height <= maxSide) return true;
    return fail(error, path,
                "is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, too large for the format (at most " + std::to_string(maxSide) + " a side)");
}

// Palette indices of 1, 2 or 4 bits, packed from the high bits, widened to
// one byte each.
void unpackIndices(const std::uint8_t* packed, std::uint8_t* out, std::uint32_t width, unsigned depth) {
    const unsigned perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        // The first pixel sits in the highest bits. At depth 2 the byte 0x1B holds 0, 1, 2, 3: for
        // x = 1 the shift is 8 - 2 * 2 = 4, and 0x1B >> 4 & 3 gives 1.
        const unsigned shift = 8 - depth * (x % perByte + 1);
        out[x] = static_cast<std::uint8_t>(packed[x / perByte] >> shift & mask);
    }
}

bool loadPng(std::FILE* file, const std::string& path, std::uint32_t maxSide, Image& image,
             std::string& error) {
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    if (!ctx) return fail(error, path, "out of memory");
    spng_set_png_file(ctx.get(), file);
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return fail(error, path, spng_strerror(e));
    if (!checkSize(ihdr.width, ihdr.height, maxSide, path, error)) return false;

    spng_trns trns{};
    // Asked before the kind is chosen, because transparency sends even a palette image down the
    // RGBA path.
    const bool transparent = spng_get_trns(ctx.get(), &trns) == 0;
    const bool hasAlpha =
        transparent || ihdr.color_type == kPngGreyAlpha || ihdr.color_type == kPngRgba;

    // An opaque palette image keeps its indices: SPNG_FMT_PNG leaves samples at the file's own
    // depth, so rows may still be packed several pixels to a byte.
    if (ihdr.color_type == kPngPalette && !transparent) {
        spng_plte plte{};
        if (int e = spng_get_plte(ctx.get(), &plte)) return fail(error, path, spng_strerror(e));
        std::size_t size = 0;
        if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size)) {
            return fail(error, path, spng_strerror(e));
        }
        std::vector<std::uint8_t> packed(size);
        if (int e = spng_decode_image(ctx.get(), packed.data(), size, SPNG_FMT_PNG, 0)) {
            return fail(error, path, spng_strerror(e));
        }
        image = makeImage(PixelKind::Palette, ihdr.width, ihdr.height);
        // The table is stored blue first, so red and blue change places here. Entries past
        // n_entries are left as makeImage set them.
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            image.palette[i * 3] = plte.entries[i].blue;
            image.palette[i * 3 + 1] = plte.entries[i].green;
            image.palette[i * 3 + 2] = plte.entries[i].red;
        }
        // Each packed row starts on a fresh byte, so the stride comes from the decoded size, not
        // from the width: 10 pixels at 1 bit take 2 bytes. The test avoids dividing by zero.
        const std::size_t stride = ihdr.height != 0 ? size / ihdr.height : 0;
        for (std::uint32_t y = 0; y < ihdr.height; ++y) {
            const std::uint8_t* in = packed.data() + stride * y;
            if (ihdr.bit_depth == 8) {
                std::memcpy(image.row(y), in, ihdr.width);
            } else {
                unpackIndices(in, image.row(y), ihdr.width, ihdr.bit_depth);
            }
        }
        return true;
    }

    // Everything else decodes as 8-bit red, green, blue, alpha, with the
    // transparency chunk applied and 16-bit samples reduced.
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) {
        return fail(error, path, spng_strerror(e));
    }
    // Only grey without transparency stays at one byte a pixel; grey with alpha or a tRNS chunk
    // becomes Rgba.
    const bool grey = ihdr.color_type == kPngGrey && !hasAlpha;
    image = makeImage(hasAlpha ? PixelKind::Rgba : grey ? PixelKind::Grey : PixelKind::Rgb,
                      ihdr.width, ihdr.height);
    std::vector<std::uint8_t> rgba;
    // Colour is decoded straight into the image, whose four-byte layout matches RGBA8. Grey needs
    // a buffer four times as large as its pixels, so it goes through rgba first.
    std::uint8_t* target = image.pixels.data();
    if (grey) {
        rgba.resize(size);
        target = rgba.data();
    }
    // SPNG_DECODE_TRNS applies the tRNS chunk; without it, pixels the chunk marks as transparent
    // would come out opaque.
    if (int e = spng_decode_image(ctx.get(), target, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        return fail(error, path, spng_strerror(e));
    }
    if (grey) {
        // Red, green and blue are equal in a grey pixel, so the first byte of each four is its
        // value.
        for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = rgba[i * 4];
    }
    return true;
}

bool loadOther(std::FILE* file, const std::string& path, std::uint32_t maxSide, Image& image,
               std::string& error) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads only the header and puts the file position back, so the load below starts from the
    // same place.
    if (!stbi_info_from_file(file, &width, &height, &channels)) {
        return fail(error, path, std::string("not an image this program reads (") + stbi_failure_reason() + ")");
    }
    if (!checkSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), maxSide, path, error)) {
        return false;
    }
    const bool grey = channels == 1;
    const bool alpha = channels == 2 || channels == 4;
    // Grey with alpha is widened to four channels too, as no pixel kind holds two.
    const int wanted = grey ? 1 : 4;
    // stb_image allocates the pixels, so they must go back through stbi_image_free. channels still
    // receives the file's own count, not the count asked for.
    std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load_from_file(file, &width, &height, &channels, wanted),
                                                    stbi_image_free);
    if (!data) return fail(error, path, std::string("cannot decode: ") + stbi_failure_reason());
    image = makeImage(grey ? PixelKind::Grey : alpha ? PixelKind::Rgba : PixelKind::Rgb,
                      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::memcpy(image.pixels.data(), data.get(), image.pixels.size());
    if (!grey && !alpha) {
        // stb_image fills the missing alpha with 255; the unused fourth byte of an Rgb pixel is
        // cleared instead.
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
    }
    return true;
}

}  // namespace

bool loadImage(const std::string& path, std::uint32_t maxSide, Image& image, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(error, path, std::strerror(errno));
    std::uint8_t signature[sizeof kPngSignature] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
    // The decoders must see the signature again, so reading restarts at the first byte.
    std::rewind(file.get());
    // A file shorter than the signature cannot match and goes to loadOther, which reports it if
    // stb_image cannot read it.
    if (got == sizeof signature && std::memcmp(signature, kPngSignature, sizeof signature) == 0) {
        return loadPng(file.get(), path, maxSide, image, error);
    }
    return loadOther(file.get(), path, maxSide, image, error);
}
