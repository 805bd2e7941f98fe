/*
 * Carries a writer's output straight to a Win32 file handle, with no buffer in between. An open
 * stream has a non-null handle, and the system's file pointer is the only record of the position,
 * so write, seek and tell share it. Failures gather in one flag that open resets and close
 * reports, which lets a writer ignore single results and check once at the end.
 */
#include <ovra/file_stream.h>

#include "win32_api.h"
#include "win32_text.h"

namespace ovra {
namespace {

constexpr Win32Dword kGenericWrite = 0x40000000;
constexpr Win32Dword kCreateAlways = 2;
constexpr Win32Dword kFileAttributeNormal = 0x80;
constexpr Win32Dword kFileBegin = 0;
constexpr Win32Dword kFileCurrent = 1;
constexpr Win32Dword kFileEnd = 2;
// System error codes for failures that the system did not report itself.
constexpr Win32Dword kErrorInvalidHandle = 6;
constexpr Win32Dword kErrorInvalidParameter = 87;
constexpr Win32Dword kErrorDiskFull = 112;
// Not constexpr, since a constant expression may not contain a reinterpret_cast.
Win32Handle const kInvalidHandle = reinterpret_cast<Win32Handle>(static_cast<std::intptr_t>(-1));

}  // namespace

FileStream::FileStream(const char* path) : widePath(win32::filePathForm(path, pathError)) {}

FileStream::~FileStream() {
    close();
    win32::release(widePath);
}

// Keeps the code of the first failure only, as later ones are often just its consequences.
void FileStream::fail(unsigned long code) {
    if (!failure) failureError = code;
    failure = true;
}

std::int32_t FileStream::open(std::int32_t) {
    // Closing can itself record a failure, so it comes before the reset; otherwise the old file's
    // error would count against the new one.
    close();
    failure = false;
    failureError = 0;
    if (widePath == nullptr) {
        fail(pathError);
        return 0;
    }
    // A share mode of 0 keeps others from opening the file until this handle is closed.
    Win32Handle handle =
        CreateFileW(widePath, kGenericWrite, 0, nullptr, kCreateAlways, kFileAttributeNormal, nullptr);
    if (handle == kInvalidHandle) {
        fail(GetLastError());
        return 0;
    }
    file = handle;
    return 1;
}

std::int32_t FileStream::read(void*, std::int32_t) { return 0; }

std::int32_t FileStream::write(const void* data, std::int32_t count) {
    if (file == nullptr || count < 0) {
        fail(file == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return 0;
    }
    Win32Dword written = 0;
    // A count of 0 skips the call and answers 0 without recording a failure.
    if (count != 0 && WriteFile(file, data, static_cast<Win32Dword>(count), &written, nullptr) == 0) {
        fail(GetLastError());
        return 0;
    }
    // The system can report success for a short write; that counts as a failure, though the bytes
    // written are still answered.
    if (written != static_cast<Win32Dword>(count)) fail(kErrorDiskFull);
    return static_cast<std::int32_t>(written);
}

// An offset from the start is an unsigned 32-bit position; one from the end
// is signed.
std::int32_t FileStream::seek(std::int32_t offset, std::int32_t origin) {
    const bool fromEnd = origin == kHostSeekEnd;
    // The same bits mean two things: -1 is position 4,294,967,295 from the start, but one byte
    // before the end from the end.
    const std::int64_t distance = fromEnd ? std::int64_t{offset} : std::int64_t{static_cast<std::uint32_t>(offset)};
    std::int64_t position = 0;
    if (file == nullptr) {
        fail(kErrorInvalidHandle);
        return kHostSeekFailed;
    }
    if (SetFilePointerEx(file, distance, &position, fromEnd ? kFileEnd : kFileBegin) == 0) {
        fail(GetLastError());
        return kHostSeekFailed;
    }
    return hostStreamPosition(static_cast<std::uint64_t>(position));
}

std::int32_t FileStream::tell() {
    std::int64_t position = 0;
    if (file == nullptr || SetFilePointerEx(file, 0, &position, kFileCurrent) == 0) return kHostSeekFailed;
    return hostStreamPosition(static_cast<std::uint64_t>(position));
}

std::int32_t FileStream::close() {
    if (file == nullptr) return 0;
    if (CloseHandle(file) == 0) fail(GetLastError());
    file = nullptr;
    // Answers for the whole time since open, so an earlier failed write gives 0 even when the
    // handle closed well.
    return failure ? 0 : 1;
}

}  // namespace ovra
