// One decoder a format, each over the format's own library; openImageDecoder
// (image_decoder.cpp) picks one by the file's first bytes. Each answers its
// decoder, or null with the reason in `error`.
#ifndef TGAWR_HOST_DECODERS_DECODERS_H
#define TGAWR_HOST_DECODERS_DECODERS_H

#include <cstdio>
#include <memory>
#include <string>

#include "image_decoder.h"

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openJpegDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openTiffDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openWebpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openGifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openPnmDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);
std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error);

#endif
