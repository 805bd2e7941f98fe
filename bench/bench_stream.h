// A host stream over one reused memory buffer, for timing writers without
// the file system, or one that only counts what it is given. Plain C++
// without the library, so the Windows benchmark shares it.
#ifndef TGAWR_BENCH_BENCH_STREAM_H
#define TGAWR_BENCH_BENCH_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <ovra/host_stream.h>

// The stream's copy: rep movsb where the compiler speaks x86 assembly, the
// same instruction on both platforms, so that the floor does not measure
// one C library's memcpy against another's; memcpy elsewhere.
inline void copyBytes(std::uint8_t* to, const void* from, std::size_t count) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    const void* source = from;
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
#else
    std::memcpy(to, from, count);
#endif
}

class BenchStream final : public HostStream {
public:
    // The room a stream that keeps `capacity` bytes needs from its caller.
    static constexpr std::size_t storageFor(std::size_t capacity) { return capacity + 2 * kPage; }

    // A stream that keeps up to `capacity` bytes in `room` (storageFor
    // bytes), or, given no room, one that discards.
    BenchStream(std::uint8_t* room, std::size_t capacity) : storage(room), limit(room != nullptr ? capacity : 0) {
        base = alignedBase();
    }

    std::int32_t open(std::int32_t) override {
        position = 0;
        size = 0;
        rebased = false;
        return 1;
    }
    std::int32_t read(void*, std::int32_t) override { return 0; }
    std::int32_t write(const void* data, std::int32_t count) override {
        const auto length = static_cast<std::size_t>(count);
        if (storage) {
            if (!rebased && length >= kPage) rebase(data);
            if (position + length > limit) return 0;
            copyBytes(base + position, data, length);
        }
        position += length;
        if (position > size) size = position;
        return count;
    }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        position = origin == kHostSeekEnd ? size + static_cast<std::size_t>(offset)
                                          : static_cast<std::size_t>(static_cast<std::uint32_t>(offset));
        return static_cast<std::int32_t>(position);
    }
    std::int32_t tell() override { return static_cast<std::int32_t>(position); }
    std::int32_t close() override { return 1; }

    std::size_t bytesWritten() const { return size; }
    const std::uint8_t* data() const { return base; }

private:
    static constexpr std::size_t kPage = 4096;

    std::uint8_t* alignedBase() const {
        if (storage == nullptr) return nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(storage);
        return storage + (kPage - address % kPage) % kPage;
    }

    // memcpy slows to a crawl on this kind of processor when the
    // destination minus the source, modulo 4096, falls between 1 and 31.
    // Where the large writes of a file come from is known only at the first
    // one, so the file moves, once, to sit 2048 bytes from its source.
    void rebase(const void* source) {
        rebased = true;
        const auto from = reinterpret_cast<std::uintptr_t>(source) % kPage;
        const auto at = reinterpret_cast<std::uintptr_t>(alignedBase() + position) % kPage;
        const std::size_t shift = (from + kPage / 2 + kPage - at) % kPage;
        std::uint8_t* moved = alignedBase() + shift;
        if (moved != base) std::memmove(moved, base, size);
        base = moved;
    }

    std::uint8_t* storage;
    std::size_t limit;
    std::uint8_t* base = nullptr;
    std::size_t position = 0;
    std::size_t size = 0;
    bool rebased = false;
};

#endif
