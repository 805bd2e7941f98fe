// The host's byte stream, as a file-service module sees it.
#ifndef OVRA_HOST_STREAM_H
#define OVRA_HOST_STREAM_H

#include <cstdint>

// Origins for HostStream::seek.
constexpr std::int32_t kHostSeekStart = 0;
constexpr std::int32_t kHostSeekEnd = 2;
// What seek answers when it fails.
constexpr std::int32_t kHostSeekFailed = -1;

// A position as seek and tell answer it: the low 32 bits, carried in the
// int32. Past 4 GiB it wraps, since a Targa file's offsets cannot name it.
constexpr std::int32_t hostStreamPosition(std::uint64_t position) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
}

// The host owns the stream; a module opens, writes, seeks and closes it but
// never destroys it. The order of the operations is part of the contract.
//
// Positions, and offsets counted from the start, are unsigned 32-bit values
// carried in the int32 (as a Targa file's offsets are), so a file of up to
// 4 GiB can be addressed; -1 is kept for a failed seek, so the very last
// position of a 4 GiB file cannot be reported.
class HostStream {
public:
    virtual ~HostStream() = default;
    // Answers non-zero when the stream is open.
    virtual std::int32_t open(std::int32_t mode) = 0;
    virtual std::int32_t read(void* data, std::int32_t count) = 0;
    // Answers the number of bytes taken.
    virtual std::int32_t write(const void* data, std::int32_t count) = 0;
    // Answers the resulting position, counted from the start of the stream,
    // or kHostSeekFailed.
    virtual std::int32_t seek(std::int32_t offset, std::int32_t origin) = 0;
    virtual std::int32_t tell() = 0;
    virtual std::int32_t close() = 0;
};

#endif
