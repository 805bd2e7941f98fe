// An in-memory host stream that keeps the file's bytes, logs every call as a
// short line ("open 1", "write 18", "seek 0 2", "close") and can be told to
// refuse the open, to take fewer bytes than asked in a chosen write, or to
// fail a chosen seek. An open empties the file, as a file stream's does.
#ifndef TGAWR_TESTS_RECORDING_STREAM_H
#define TGAWR_TESTS_RECORDING_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ovra/host_stream.h>

class RecordingStream final : public HostStream {
public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> calls;
    std::int32_t openAnswer = 1;
    // The write with this ordinal (counted from 0) takes at most this many bytes.
    std::map<int, std::int32_t> shortWrites;
    // The seeks with these ordinals answer -1 and leave the position alone.
    std::set<int> failedSeeks;
    // Where the last write's bytes came from.
    const void* lastWriteData = nullptr;

    struct Write {
        std::size_t offset;
        std::int32_t count;
        std::int32_t taken;
    };
    std::vector<Write> writes;

    std::int32_t open(std::int32_t mode) override {
        log("open " + std::to_string(mode));
        if (openAnswer != 0) {
            bytes.clear();
            position = 0;
        }
        return openAnswer;
    }
    std::int32_t read(void*, std::int32_t) override {
        log("read");
        return 0;
    }
    std::int32_t write(const void* data, std::int32_t count) override {
        log("write " + std::to_string(count));
        lastWriteData = data;
        std::int32_t taken = std::max(count, 0);
        const auto limit = shortWrites.find(writesSeen++);
        if (limit != shortWrites.end()) taken = std::min(taken, limit->second);
        const auto length = static_cast<std::size_t>(taken);
        if (bytes.size() < position + length) bytes.resize(position + length);
        if (length != 0) std::memcpy(bytes.data() + position, data, length);
        writes.push_back({position, count, taken});
        position += length;
        return taken;
    }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        log("seek " + std::to_string(offset) + " " + std::to_string(origin));
        if (failedSeeks.count(seeksSeen++) != 0) return -1;
        // From the start, an offset is an unsigned 32-bit position.
        const std::int64_t target = origin == kHostSeekEnd ? static_cast<std::int64_t>(bytes.size()) + offset
                                                           : std::int64_t{static_cast<std::uint32_t>(offset)};
        if (target < 0) return -1;  // as a file would, stays where it was
        position = static_cast<std::size_t>(target);
        return static_cast<std::int32_t>(position);
    }
    std::int32_t tell() override {
        log("tell");
        return static_cast<std::int32_t>(position);
    }
    std::int32_t close() override {
        log("close");
        return 1;
    }

private:
    void log(std::string call) { calls.push_back(std::move(call)); }

    std::size_t position = 0;
    int writesSeen = 0;
    int seeksSeen = 0;
};

#endif
