// What a host of the C library (the zip's example, the README's) takes from
// a C run-time when the project's cross toolchain builds it, which links
// none: the entry point that calls main, the symbols the compiler asks of
// every program, and the one formatted output call that mingw-w64's headers
// route through a library of theirs, sent to msvcrt.dll's own. An MSVC
// build has its own run-time and never sees this file.
#include <cstdarg>
#include <cstddef>

extern "C" {

struct StartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                StartupInfo* startup);
__declspec(dllimport) void __cdecl exit(int status);
__declspec(dllimport) void __cdecl free(void* block);
// FILE, which this build's C headers cannot declare.
struct _iobuf;
__declspec(dllimport) int __cdecl vfprintf(_iobuf* stream, const char* format, va_list arguments);

int __cdecl __mingw_vfprintf(_iobuf* stream, const char* format, va_list arguments) {
    return vfprintf(stream, format, arguments);
}

int main(int argc, char** argv);

// Referenced by every object that uses floating point.
int _fltused = 0;

int mainCRTStartup() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    StartupInfo startup{0};
    __getmainargs(&argc, &argv, &environment, 0, &startup);
    exit(main(argc, argv));
    return 0;
}

}  // extern "C"

// Named by the deleting destructor of every polymorphic class.
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
