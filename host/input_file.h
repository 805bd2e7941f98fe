// An input as tgawr-save opens it: a file by its path, or standard input for
// "-". What cannot seek (standard input, a FIFO, /dev/stdin, a process
// substitution's /dev/fd/N) is read as a stream: its first bytes are read to
// tell the format and then handed on ahead of the rest, and for a format
// that seeks (TIFF, BMP) it is first copied into an unlinked temporary file
// in $TMPDIR, up to the largest file of the format within the pixel limit.
#ifndef TGAWR_HOST_INPUT_FILE_H
#define TGAWR_HOST_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "colour_decoder.h"
#include "image_decoder.h"

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the input and its decoder, whose rows are converted to sRGB as
    // `colour` says and turned upright as the file's orientation says unless
    // `limits` asks for the rows as stored; on failure answers false with the
    // reason in `error` (without the input's name).
    bool open(const std::string& path, const DecodeLimits& limits, const ColourOptions& colour, std::string& error);
    bool isOpen() const { return imageDecoder != nullptr; }
    ImageDecoder& decoder() { return *imageDecoder; }
    // What the colour conversion did.
    const ColourNote& colourNote() const { return note; }

private:
    bool openDecoder(const std::string& path, const DecodeLimits& limits, std::string& error);
    bool openStream(std::FILE* from, const DecodeLimits& limits, std::string& error);
    bool spoolStream(const ImageFormat& format, const DecodeLimits& limits, std::string& error);

    std::FILE* named = nullptr;   // a file opened by its path, ours to close
    std::FILE* source = nullptr;  // what a stream is read from: standard input or `named`
    std::FILE* file = nullptr;    // what the decoder reads: `named`, or ours to close
    // A stream's first bytes, handed on before the rest.
    std::uint8_t head[kFormatSignatureBytes] = {};
    std::size_t headSize = 0;
    std::size_t headRead = 0;
    ColourNote note;
    // Declared last: destroyed before the file it reads.
    std::unique_ptr<ImageDecoder> imageDecoder;

    static ssize_t readCookie(void* cookie, char* data, std::size_t size);
};

#endif
