// The few functions of kernel32.dll that the Win32 host helpers call,
// declared here because this cross build has no usable system headers and
// links no C or C++ run-time library.
#ifndef FILER_HOST_WIN32_API_H
#define FILER_HOST_WIN32_API_H

#include <cstddef>
#include <cstdint>

extern "C" {

using Win32Handle = void*;
using Win32Dword = unsigned long;

// The calling convention and the argument sizes must match the system's own: on 32-bit x86 the
// linker name carries the bytes of the arguments, so a changed parameter would no longer link.
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
// Failure is the handle value -1, not null.
__declspec(dllimport) Win32Handle __stdcall CreateFileW(const wchar_t* name, Win32Dword access, Win32Dword share,
                                                        void* security, Win32Dword disposition,
                                                        Win32Dword attributes, Win32Handle templateFile);
// With `overlapped` null the write goes to the file's current position, and `written` must then
// point to a variable.
__declspec(dllimport) int __stdcall WriteFile(Win32Handle file, const void* data, Win32Dword count,
                                              Win32Dword* written, void* overlapped);
// The system's 64-bit union parameter is passed here as a plain integer; a null `position` is
// allowed.
__declspec(dllimport) int __stdcall SetFilePointerEx(Win32Handle file, std::int64_t distance,
                                                     std::int64_t* position, Win32Dword method);
__declspec(dllimport) int __stdcall CloseHandle(Win32Handle handle);
__declspec(dllimport) Win32Handle __stdcall GetStdHandle(Win32Dword which);
// Kept per thread and overwritten by later calls, so it must be read straight after the one that
// failed.
__declspec(dllimport) Win32Dword __stdcall GetLastError();
// A `wideLength` of 0 writes nothing and answers the size needed in wchar_t; a `length` of -1
// reads up to the null and counts it.
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned codePage, Win32Dword flags, const char* text,
                                                        int length, wchar_t* wide, int wideLength);
// When the buffer is too small the answer counts the final null, on success it does not.
__declspec(dllimport) Win32Dword __stdcall GetFullPathNameW(const wchar_t* name, Win32Dword length,
                                                            wchar_t* buffer, wchar_t** filePart);
__declspec(dllimport) Win32Dword __stdcall FormatMessageA(Win32Dword flags, const void* source, Win32Dword message,
                                                          Win32Dword language, char* buffer, Win32Dword size,
                                                          void* arguments);
__declspec(dllimport) Win32Handle __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(Win32Handle heap, Win32Dword flags, std::size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(Win32Handle heap, Win32Dword flags, void* block);
__declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(std::int64_t* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(std::int64_t* frequency);
__declspec(dllimport) void* __stdcall VirtualAlloc(void* address, std::size_t size, Win32Dword type,
                                                   Win32Dword protect);

}  // extern "C"

#endif
