// One decoder a format, each over the format's own library; openImageDecoder
// (image_decoder.cpp) picks one by the file's first bytes. Each answers its
// decoder, or null with the reason in `error`. In tgawr-save each format's
// decoder is a module of its own, loaded on first use (decoder_modules.cpp),
// whose entries these functions are there.
#ifndef TGAWR_HOST_DECODERS_DECODERS_H
#define TGAWR_HOST_DECODERS_DECODERS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "colour_decoder.h"
#include "image_decoder.h"

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openJpegDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openTiffDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openWebpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openGifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openPnmDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openHeifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openAvifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
// A HEIF or an AVIF file, as the brands of a file whose major brand is
// neither (mif1, msf1) tell.
std::unique_ptr<ImageDecoder> openMiafDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openJxlDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openTgaDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);

// AVIF from the whole file's bytes, which the decoder keeps.
std::unique_ptr<ImageDecoder> openAvifBytes(std::vector<std::uint8_t> bytes, const DecodeLimits& limits,
                                            std::string& error);

using AvifBytesOpener = std::unique_ptr<ImageDecoder> (*)(std::vector<std::uint8_t>, const DecodeLimits&,
                                                          std::string&);

// What a decoder module offers, as its symbol tgawr_decoder_entries; what
// it does not, null.
struct DecoderEntries {
    DecoderOpener open;
    DecoderOpener openMiaf;     // the HEIF module's: by the brands
    DecoderOpener openAvif;     // the HEIF module's, which reads ISO files: AVIF's bytes read
    AvifBytesOpener openBytes;  // the AVIF module's: from the file's bytes
    bool (*claims)(const std::uint8_t*, std::size_t);  // the TGA module's: tgaHeader
    std::uint8_t (*orientation)(const std::uint8_t*, std::size_t);  // the EXIF module's: exifOrientation
    // The colour module's: colourDecoder.
    std::unique_ptr<ImageDecoder> (*colour)(std::unique_ptr<ImageDecoder>, const ColourOptions&, ColourNote&);
};

// Whether `head` is a TGA header this program reads. TGA files have no
// signature: a header whose fields hold only values the format defines is
// taken as one, once no other format claims the file.
bool tgaHeader(const std::uint8_t* head, std::size_t size);

#endif
