// Names and messages for the Win32 host classes, on the process heap, since
// they link nothing of the C or C++ run-time library.
#ifndef FILER_HOST_WIN32_TEXT_H
#define FILER_HOST_WIN32_TEXT_H

namespace ovra::win32 {

// The UTF-8 `text` as UTF-16; null, with the system's error code in
// `error`, when it is not UTF-8 or memory runs out. Free with release().
wchar_t* utf16(const char* text, unsigned long& error);
// The UTF-8 file name `path` as CreateFileW opens it whatever its length:
// made absolute, and behind "\\?\" (or "\\?\UNC\") when longer than the
// classic 260-character limit.
wchar_t* filePathForm(const char* path, unsigned long& error);
// The `count` texts one after the other; null when memory runs out.
char* joined(const char* const* texts, int count);
// The system's message for an error code, without its line end, in
// `buffer` of `size` bytes.
const char* systemMessage(unsigned long code, char* buffer, unsigned long size);
void release(void* block);

}  // namespace ovra::win32

#endif
