// A host stream over a file, for hosts on this side of the module boundary:
// ovra::FileStream, over stdio on POSIX systems and over a Win32 file handle
// on Windows. Both create or truncate the file named at construction when
// opened, and remember any failure, since a writer does not look at the
// results of its last writes.
#ifndef OVRA_FILE_STREAM_H
#define OVRA_FILE_STREAM_H

#include <cstdint>

#include "host_stream.h"

#if !defined(_WIN32)
#include <cstdio>
#include <memory>
#include <string>
#endif

namespace ovra {

#if defined(_WIN32)

// Every write goes to the file at once. The name is UTF-8, of any length: it
// is made absolute when the stream is made (against the current folder of
// that moment) and opened as UTF-16, with the "\\?\" prefix when longer than
// the classic 260 characters. Needs nothing of the C++ library.
class FileStream final : public HostStream {
public:
    // A stream that creates or truncates the file at `path` when opened; the
    // name is copied.
    explicit FileStream(const char* path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Any mode opens for writing.
    std::int32_t open(std::int32_t mode) override;
    // Reading is not offered: answers 0.
    std::int32_t read(void* data, std::int32_t count) override;
    std::int32_t write(const void* data, std::int32_t count) override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    std::int32_t tell() override;
    // Answers 1 when the stream was open and nothing failed since it opened.
    std::int32_t close() override;

    bool isOpen() const { return file != nullptr; }
    // The last open failed, or a write, seek or close since went wrong.
    bool failed() const { return failure; }
    // The system's error code (GetLastError) of the first failure, 0 if
    // none was told.
    unsigned long failureCode() const { return failureError; }

private:
    void fail(unsigned long code);

    void* file = nullptr;  // null while closed
    // The name as CreateFileW takes it; null when it could not be made.
    wchar_t* widePath = nullptr;
    unsigned long pathError = 0;  // why widePath is null
    bool failure = false;
    unsigned long failureError = 0;
};

#else

// Writes through a large stdio buffer, so that small rows cost no system call
// each and large rows go to the file directly.
//
// It also writes to what cannot seek (a pipe, a terminal) or only appends:
// every seek a writer makes in a normal save goes to the end or to the
// position already reached, and those are answered without moving; only a
// real rewind fails.
//
// Positions count from where the file stood when the stream opened it, so
// a file handed over after bytes of its own gets the offsets of one
// written alone. Its end is the end of what it wrote, whatever the file
// held before, and a regular file is cut there when the stream closes.
class FileStream final : public HostStream {
public:
    // A stream that creates or truncates the file at `path` when opened.
    explicit FileStream(std::string path);
    // A stream over a file the caller opened for writing (standard output,
    // say), which it takes over and closes; null makes a stream that fails
    // to open.
    FileStream(std::FILE* opened, std::string name);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Any mode opens for writing.
    std::int32_t open(std::int32_t mode) override;
    // Reading is not offered: answers 0.
    std::int32_t read(void* data, std::int32_t count) override;
    std::int32_t write(const void* data, std::int32_t count) override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    std::int32_t tell() override;
    // Answers 1 when the stream was open and nothing failed since it opened.
    std::int32_t close() override;

    const std::string& path() const { return filePath; }
    bool isOpen() const { return file != nullptr; }
    // The last open failed, or a write, seek or close since went wrong.
    bool failed() const { return failure; }
    // The error number of the first failure, 0 if none was told.
    int failureCode() const { return failureErrno; }

private:
    void fail();

    std::string filePath;
    std::FILE* file = nullptr;
    std::FILE* adopted = nullptr;  // handed over, not yet opened
    bool adopting = false;         // opens only what was handed over
    std::unique_ptr<char[]> buffer;
    bool seekable = true;
    // The file's position at open: the stream's 0. Of a fixed width, so the
    // class is the same whatever a host's off_t is.
    std::int64_t fileStart = 0;
    std::uint64_t reached = 0;  // where the stream stands, from its start
    std::uint64_t end = 0;      // the furthest it wrote before its last seek, from its start
    bool failure = false;
    int failureErrno = 0;
};

#endif

}  // namespace ovra

#endif
