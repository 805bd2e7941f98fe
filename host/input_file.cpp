#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

InputFile::~InputFile() {
    imageDecoder.reset();
    if (file != nullptr) std::fclose(file);
}

bool InputFile::open(const std::string& path, const DecodeLimits& limits, std::string& error) {
    if (path == "-") return openStandardInput(limits, error);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    imageDecoder = openImageDecoder(file, limits, error);
    return imageDecoder != nullptr;
}

// Hands on the bytes read to tell the format, then the rest of stdin.
ssize_t InputFile::readCookie(void* cookie, char* data, std::size_t size) {
    auto* input = static_cast<InputFile*>(cookie);
    std::size_t given = 0;
    while (given < size && input->headRead < input->headSize) data[given++] = static_cast<char>(input->head[input->headRead++]);
    if (given < size) given += std::fread(data + given, 1, size - given, stdin);
    if (given == 0 && std::ferror(stdin)) return -1;
    return static_cast<ssize_t>(given);
}

bool InputFile::openStandardInput(const DecodeLimits& limits, std::string& error) {
    headSize = std::fread(head, 1, sizeof head, stdin);
    const ImageFormat* format = imageFormatOf(head, headSize, error);
    if (format == nullptr) return false;
    if (format->seeks) {
        whole.assign(head, head + headSize);
        std::uint8_t chunk[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0) whole.insert(whole.end(), chunk, chunk + got);
        file = fmemopen(whole.data(), whole.size(), "rb");
    } else {
        cookie_io_functions_t functions{};
        functions.read = readCookie;
        file = fopencookie(this, "rb", functions);
    }
    if (file == nullptr) {
        error = "cannot read standard input";
        return false;
    }
    imageDecoder = format->open(file, limits, error);
    return imageDecoder != nullptr;
}
