#include "win32_file_stream.h"

#include <cstddef>

#include "win32_api.h"

namespace {

constexpr Win32Dword kGenericWrite = 0x40000000;
constexpr Win32Dword kCreateAlways = 2;
constexpr Win32Dword kFileAttributeNormal = 0x80;
constexpr Win32Dword kFileBegin = 0;
constexpr Win32Dword kFileCurrent = 1;
constexpr Win32Dword kFileEnd = 2;
Win32Handle const kInvalidHandle = reinterpret_cast<Win32Handle>(static_cast<std::intptr_t>(-1));

}  // namespace

Win32FileStream::~Win32FileStream() { close(); }

void Win32FileStream::target(const char* name) {
    close();
    std::size_t length = 0;
    while (name[length] != '\0' && length + 1 < sizeof path) {
        path[length] = name[length];
        ++length;
    }
    path[length] = '\0';
}

std::int32_t Win32FileStream::open(std::int32_t) {
    close();
    Win32Handle handle = CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, kFileAttributeNormal, nullptr);
    file = handle != kInvalidHandle ? handle : nullptr;
    return file != nullptr ? 1 : 0;
}

std::int32_t Win32FileStream::read(void*, std::int32_t) { return 0; }

std::int32_t Win32FileStream::write(const void* data, std::int32_t count) {
    if (file == nullptr || count < 0) return 0;
    Win32Dword written = 0;
    if (count != 0 && WriteFile(file, data, static_cast<Win32Dword>(count), &written, nullptr) == 0) return 0;
    return static_cast<std::int32_t>(written);
}

std::int32_t Win32FileStream::seek(std::int32_t offset, std::int32_t origin) {
    const bool fromEnd = origin == kHostSeekEnd;
    const std::int64_t distance = fromEnd ? std::int64_t{offset} : std::int64_t{static_cast<std::uint32_t>(offset)};
    std::int64_t position = 0;
    if (file == nullptr || SetFilePointerEx(file, distance, &position, fromEnd ? kFileEnd : kFileBegin) == 0) {
        return kHostSeekFailed;
    }
    return hostStreamPosition(static_cast<std::uint64_t>(position));
}

std::int32_t Win32FileStream::tell() {
    std::int64_t position = 0;
    if (file == nullptr || SetFilePointerEx(file, 0, &position, kFileCurrent) == 0) return kHostSeekFailed;
    return hostStreamPosition(static_cast<std::uint64_t>(position));
}

std::int32_t Win32FileStream::close() {
    if (file == nullptr) return 0;
    CloseHandle(file);
    file = nullptr;
    return 1;
}
