#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

InputFile::~InputFile() {
    imageDecoder.reset();
    if (file != nullptr && file != named) std::fclose(file);
    if (named != nullptr) std::fclose(named);
}

bool InputFile::open(const std::string& path, const DecodeLimits& limits, std::string& error) {
    if (path == "-") return openStream(stdin, limits, error);
    named = std::fopen(path.c_str(), "rb");
    struct stat info {};
    if (named == nullptr || fstat(fileno(named), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    // A pipe, a socket or a terminal cannot seek back to the start.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return openStream(named, limits, error);
    file = named;
    imageDecoder = openImageDecoder(file, limits, error);
    return imageDecoder != nullptr;
}

// Hands on the bytes read to tell the format, then the rest of the stream.
ssize_t InputFile::readCookie(void* cookie, char* data, std::size_t size) {
    auto* input = static_cast<InputFile*>(cookie);
    std::size_t given = 0;
    while (given < size && input->headRead < input->headSize) data[given++] = static_cast<char>(input->head[input->headRead++]);
    if (given < size) given += std::fread(data + given, 1, size - given, input->source);
    if (given == 0 && std::ferror(input->source)) return -1;
    return static_cast<ssize_t>(given);
}

bool InputFile::openStream(std::FILE* from, const DecodeLimits& limits, std::string& error) {
    source = from;
    headSize = std::fread(head, 1, sizeof head, source);
    const auto readFailed = [&] {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    };
    if (std::ferror(source)) return readFailed();
    const ImageFormat* format = imageFormatOf(head, headSize, error);
    if (format == nullptr) return false;
    if (format->seeks) {
        whole.assign(head, head + headSize);
        std::uint8_t chunk[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, source)) != 0) whole.insert(whole.end(), chunk, chunk + got);
        if (std::ferror(source)) return readFailed();
        file = fmemopen(whole.data(), whole.size(), "rb");
    } else {
        cookie_io_functions_t functions{};
        functions.read = readCookie;
        file = fopencookie(this, "rb", functions);
    }
    if (file == nullptr) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    imageDecoder = format->open(file, limits, error);
    return imageDecoder != nullptr;
}
