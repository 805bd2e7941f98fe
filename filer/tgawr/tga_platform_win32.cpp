// What a Windows DLL otherwise takes from the C++ run-time library, built on
// the C run-time's malloc and free so that memory always returns to the
// allocator that gave it: the entry point, the allocation operators with
// std::nothrow, and the floating-point marker the compiler asks for.
#include <cstddef>
#include <new>

// Declared here rather than through the system's headers, which this build
// does not have: the few functions of kernel32.dll and msvcrt.dll it calls.
extern "C" {

__declspec(dllimport) int __stdcall DisableThreadLibraryCalls(void* module);
__declspec(dllimport) void* __cdecl malloc(std::size_t size);
__declspec(dllimport) void __cdecl free(void* block);

// Referenced by every object that uses floating point.
int _fltused = 0;

// The module keeps nothing per thread, so it asks not to hear of them.
int __stdcall DllMain(void* module, unsigned long reason, void*) {
    constexpr unsigned long kProcessAttach = 1;
    if (reason == kProcessAttach) DisableThreadLibraryCalls(module);
    return 1;
}

}  // extern "C"

namespace std {
const nothrow_t nothrow{};
}  // namespace std

namespace {

void* allocate(std::size_t size) noexcept { return malloc(size != 0 ? size : 1); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
