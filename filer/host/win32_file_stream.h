// A host stream over a Win32 file, for Windows hosts. Every write goes to the
// file at once; positions and offsets from the start are unsigned 32-bit, as
// host_stream.h says. Needs nothing of the C++ library.
#ifndef FILER_HOST_WIN32_FILE_STREAM_H
#define FILER_HOST_WIN32_FILE_STREAM_H

#include <cstdint>

#include "host_stream.h"

class Win32FileStream final : public HostStream {
public:
    Win32FileStream() = default;
    ~Win32FileStream() override;
    Win32FileStream(const Win32FileStream&) = delete;
    Win32FileStream& operator=(const Win32FileStream&) = delete;

    // The file that the next open creates or truncates; the path is copied.
    void target(const char* path);

    std::int32_t open(std::int32_t mode) override;
    // Reading is not offered: answers 0.
    std::int32_t read(void* data, std::int32_t count) override;
    std::int32_t write(const void* data, std::int32_t count) override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    std::int32_t tell() override;
    std::int32_t close() override;

private:
    void* file = nullptr;  // null while closed
    char path[260] = {};
};

#endif
