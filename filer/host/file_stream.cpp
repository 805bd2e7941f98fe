#include "file_stream.h"

#include <utility>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

}  // namespace

FileStream::FileStream(std::string path) : filePath(std::move(path)) {}

FileStream::~FileStream() { close(); }

std::int32_t FileStream::open(std::int32_t) {
    close();
    failure = false;
    file = std::fopen(filePath.c_str(), "wb");
    if (file == nullptr) return 0;
    buffer.reset(new char[kBufferSize]);
    std::setvbuf(file, buffer.get(), _IOFBF, kBufferSize);
    return 1;
}

std::int32_t FileStream::read(void*, std::int32_t) { return 0; }

std::int32_t FileStream::write(const void* data, std::int32_t count) {
    if (file == nullptr || count < 0) {
        failure = true;
        return 0;
    }
    const std::size_t taken = std::fwrite(data, 1, static_cast<std::size_t>(count), file);
    if (taken != static_cast<std::size_t>(count)) failure = true;
    return static_cast<std::int32_t>(taken);
}

std::int32_t FileStream::seek(std::int32_t offset, std::int32_t origin) {
    const int whence = origin == kHostSeekEnd ? SEEK_END : SEEK_SET;
    if (file == nullptr || std::fseek(file, offset, whence) != 0) {
        failure = true;
        return -1;
    }
    return tell();
}

// Positions are 32-bit: a Targa file's offsets cannot reach beyond 4 GiB.
std::int32_t FileStream::tell() {
    if (file == nullptr) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::ftell(file)));
}

std::int32_t FileStream::close() {
    if (file == nullptr) return 0;
    if (std::fclose(file) != 0) failure = true;
    file = nullptr;
    buffer.reset();
    return failure ? 0 : 1;
}
