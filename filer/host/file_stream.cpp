#include <ovra/file_stream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

}  // namespace

namespace ovra {

FileStream::FileStream(std::string path) : filePath(std::move(path)) {}

FileStream::FileStream(std::FILE* opened, std::string name)
    : filePath(std::move(name)), adopted(opened), adopting(true) {}

FileStream::~FileStream() {
    close();
    if (adopted != nullptr) std::fclose(adopted);
}

void FileStream::fail() {
    if (!failure) failureErrno = errno;
    failure = true;
}

std::int32_t FileStream::open(std::int32_t) {
    close();
    failure = false;
    failureErrno = 0;
    reached = 0;
    end = 0;
    if (adopting) {
        // Only the file handed over, once; never the name it was given.
        file = adopted;
        adopted = nullptr;
    } else {
        file = std::fopen(filePath.c_str(), "wbe");
    }
    if (file == nullptr) {
        if (adopting) errno = EBADF;  // handed over as null
        fail();
        return 0;
    }
    // Called from inside the module, which has no exceptions: without the
    // large buffer the stream writes through stdio's own.
    buffer.reset(new (std::nothrow) char[kBufferSize]);
    if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, kBufferSize);
    // Appended writes land at the end wherever the position stands, so
    // only the end can be reached, as on a pipe.
    const int descriptor = fileno(file);
    const int flags = fcntl(descriptor, F_GETFL);
    const bool appends = flags < 0 || (flags & O_APPEND) != 0;
    fileStart = !appends && lseek(descriptor, 0, SEEK_CUR) >= 0 ? ftello(file) : -1;
    seekable = fileStart >= 0;
    if (!seekable) fileStart = 0;
    return 1;
}

std::int32_t FileStream::read(void*, std::int32_t) { return 0; }

std::int32_t FileStream::write(const void* data, std::int32_t count) {
    if (file == nullptr || count < 0) {
        fail();
        return 0;
    }
    const std::size_t taken = std::fwrite(data, 1, static_cast<std::size_t>(count), file);
    if (taken != static_cast<std::size_t>(count)) fail();
    reached += taken;
    return static_cast<std::int32_t>(taken);
}

// An offset from the start is an unsigned 32-bit position, so files of 2 to
// 4 GiB are addressed right; one from the end is signed.
std::int32_t FileStream::seek(std::int32_t offset, std::int32_t origin) {
    const bool fromEnd = origin == kHostSeekEnd;
    if (file != nullptr && !seekable) {
        // Only where the stream already stands can be reached.
        const bool here = fromEnd ? offset == 0 : static_cast<std::uint32_t>(offset) == static_cast<std::uint32_t>(reached);
        if (here) return hostStreamPosition(reached);
        errno = ESPIPE;
        fail();
        return kHostSeekFailed;
    }
    // The end is the end of what was written, not of bytes the file held
    // before. A seek from the end may land before the stream's start; a
    // position of 4 GiB - 1 is reached all the same, though it cannot be told.
    // Only a seek moves back from the furthest point written, so the end is
    // brought up to date here and at close rather than at every write.
    if (reached > end) end = reached;
    const std::int64_t target = fromEnd ? static_cast<std::int64_t>(end) + offset
                                        : std::int64_t{static_cast<std::uint32_t>(offset)};
    if (file == nullptr || target < 0 || fseeko(file, static_cast<off_t>(fileStart + target), SEEK_SET) != 0) {
        fail();
        return kHostSeekFailed;
    }
    reached = static_cast<std::uint64_t>(target);
    return tell();
}

std::int32_t FileStream::tell() {
    if (file != nullptr && !seekable) return hostStreamPosition(reached);
    const off_t position = file != nullptr ? ftello(file) : -1;
    if (position < fileStart) return kHostSeekFailed;  // before the stream's start, or no position
    return hostStreamPosition(static_cast<std::uint64_t>(position - fileStart));
}

std::int32_t FileStream::close() {
    if (file == nullptr) return 0;
    if (reached > end) end = reached;
    // A regular file that held more before (opened without truncating, as
    // by a shell's <>) ends where this stream's bytes end.
    struct stat info {};
    if (seekable && std::fflush(file) == 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > static_cast<off_t>(fileStart + static_cast<std::int64_t>(end)) &&
        ftruncate(fileno(file), static_cast<off_t>(fileStart + static_cast<std::int64_t>(end))) != 0) {
        fail();
    }
    if (std::fclose(file) != 0) fail();
    file = nullptr;
    buffer.reset();
    return failure ? 0 : 1;
}

}  // namespace ovra
