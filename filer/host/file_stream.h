// A host stream over a file, for hosts on this side of the module boundary.
#ifndef FILER_HOST_FILE_STREAM_H
#define FILER_HOST_FILE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host_stream.h"

// Writes through a large stdio buffer, so that small rows cost no system call
// each and large rows go to the file directly. It remembers any failure,
// since a writer does not look at the results of its last writes.
class FileStream final : public HostStream {
public:
    explicit FileStream(std::string path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Creates or truncates the file for writing; any mode opens it so.
    std::int32_t open(std::int32_t mode) override;
    // Reading is not offered: answers 0.
    std::int32_t read(void* data, std::int32_t count) override;
    std::int32_t write(const void* data, std::int32_t count) override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    std::int32_t tell() override;
    std::int32_t close() override;

    const std::string& path() const { return filePath; }
    bool isOpen() const { return file != nullptr; }
    // A write, seek or close went wrong since the stream was opened.
    bool failed() const { return failure; }

private:
    std::string filePath;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    bool failure = false;
};

#endif
