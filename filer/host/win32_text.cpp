/*
 * Converts names and builds messages for the Win32 host classes. The texts that utf16,
 * filePathForm and joined return are blocks of the process heap, which the caller owns and gives
 * back through release. systemMessage allocates nothing: its answer is the caller's buffer or a
 * constant, and must not be released.
 */
#include "win32_text.h"

#include <cstddef>

#include "win32_api.h"

namespace ovra::win32 {
namespace {

constexpr unsigned kCodePageUtf8 = 65001;
constexpr Win32Dword kErrorsAreInvalid = 0x8;  // MB_ERR_INVALID_CHARS
constexpr Win32Dword kNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
constexpr Win32Dword kFromSystem = 0x1000;     // FORMAT_MESSAGE_FROM_SYSTEM
constexpr Win32Dword kIgnoreInserts = 0x200;   // FORMAT_MESSAGE_IGNORE_INSERTS
// Longer names need the "\\?\" form; the limit counts the final null.
constexpr std::size_t kClassicPathLimit = 260;

// Flags of 0 leave the block unfilled and make a failure a null result.
void* allocate(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

}  // namespace

void release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

wchar_t* utf16(const char* text, unsigned long& error) {
    // The first call only measures. The length counts the final null, so even an empty text gives
    // 1, and 0 can only mean failure.
    const int length = MultiByteToWideChar(kCodePageUtf8, kErrorsAreInvalid, text, -1, nullptr, 0);
    if (length <= 0) {
        error = GetLastError();
        return nullptr;
    }
    auto* wide = static_cast<wchar_t*>(allocate(sizeof(wchar_t) * static_cast<std::size_t>(length)));
    if (wide == nullptr) {
        error = kNotEnoughMemory;
        return nullptr;
    }
    MultiByteToWideChar(kCodePageUtf8, kErrorsAreInvalid, text, -1, wide, length);
    return wide;
}

wchar_t* filePathForm(const char* path, unsigned long& error) {
    wchar_t* wide = utf16(path, error);
    if (wide == nullptr) return nullptr;
    const wchar_t* const longPrefix = L"\\\\?\\";
    // Already in the long form, which the system takes literally, so it is passed on unchanged.
    // The tests stop at the first mismatch and so never read past the null of a short name.
    if (wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?' && wide[3] == L'\\') return wide;
    // Made absolute, a relative name may pass the limit too; the system
    // also turns its slashes round, which the "\\?\" form would not.
    const Win32Dword needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed == 0) {
        error = GetLastError();
        release(wide);
        return nullptr;
    }
    // Room for "\\?\UNC\" in front.
    constexpr std::size_t kPrefixRoom = 8;
    auto* full = static_cast<wchar_t*>(allocate(sizeof(wchar_t) * (kPrefixRoom + needed)));
    if (full == nullptr) {
        error = kNotEnoughMemory;
        release(wide);
        return nullptr;
    }
    wchar_t* absolute = full + kPrefixRoom;
    // `needed` counts the null and this answer does not, so a name that fitted gives a length
    // below `needed`.
    const Win32Dword length = GetFullPathNameW(wide, needed, absolute, nullptr);
    release(wide);
    if (length == 0 || length >= needed) {
        error = GetLastError();
        release(full);
        return nullptr;
    }
    // Moved to the front of the block, behind the prefix it needs: a UNC
    // name "\\server\share" becomes "\\?\UNC\server\share".
    const bool unc = absolute[0] == L'\\' && absolute[1] == L'\\';
    // A length of 259 and its null just fill the classic limit; from 260 on a prefix is added.
    const wchar_t* prefix = length < kClassicPathLimit ? L"" : unc ? L"\\\\?\\UNC" : longPrefix;
    const wchar_t* from = length >= kClassicPathLimit && unc ? absolute + 1 : absolute;
    // The copy overlaps its source but runs forward and stays behind it: a UNC name is read from
    // index 9 and written from 7, a drive name read from 8 and written from 4.
    wchar_t* to = full;
    while (*prefix != L'\0') *to++ = *prefix++;
    while (*from != L'\0') *to++ = *from++;
    *to = L'\0';
    return full;
}

char* joined(const char* const* texts, int count) {
    // Measures first, then copies, so the texts must not change in between; a count of 0 gives an
    // empty text.
    std::size_t length = 0;
    for (int i = 0; i < count; ++i) {
        for (const char* c = texts[i]; *c != '\0'; ++c) ++length;
    }
    auto* text = static_cast<char*>(allocate(length + 1));
    if (text == nullptr) return nullptr;
    char* end = text;
    for (int i = 0; i < count; ++i) {
        for (const char* c = texts[i]; *c != '\0'; ++c) *end++ = *c;
    }
    *end = '\0';
    return text;
}

const char* systemMessage(unsigned long code, char* buffer, unsigned long size) {
    Win32Dword length = FormatMessageA(kFromSystem | kIgnoreInserts, nullptr, code, 0, buffer, size, nullptr);
    // Length 0 ends the loop before index -1 could be read.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) {
        --length;
    }
    // Covers a code the system has no text for as well as a message of nothing but line ends and
    // spaces.
    if (length == 0) return "no message from the system";
    buffer[length] = '\0';
    return buffer;
}

}  // namespace ovra::win32
