// The DLL test host on Windows: loads tgawr.dll from its own folder with
// LoadLibrary and GetProcAddress, as a Windows host does, and writes the
// test images into the folder dll-test-out through a Win32 file stream.
// Built without a C run-time start-up, so it declares the few functions of
// kernel32.dll it calls and starts at hostEntry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dll_test_cases.h"
#include "ovra_module_exports.h"

extern "C" {

using Handle = void*;
using Dword = unsigned long;

__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) Handle __stdcall CreateFileA(const char* name, Dword access, Dword share, void* security,
                                                   Dword disposition, Dword attributes, Handle templateFile);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, Dword count, Dword* written,
                                              void* overlapped);
__declspec(dllimport) Dword __stdcall SetFilePointer(Handle file, long distance, long* distanceHigh, Dword method);
__declspec(dllimport) int __stdcall CloseHandle(Handle handle);
__declspec(dllimport) Handle __stdcall GetStdHandle(Dword which);
__declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);
__declspec(dllimport) void __cdecl free(void* block);

// Referenced by every object that uses floating point.
int _fltused = 0;

}  // extern "C"

// Named by the deleting destructor of every polymorphic class; the host
// allocates nothing, so it is never called.
void operator delete(void* block) noexcept { free(block); }

namespace {

constexpr Dword kGenericWrite = 0x40000000;
constexpr Dword kCreateAlways = 2;
constexpr Dword kFileAttributeNormal = 0x80;
constexpr Dword kFileBegin = 0;
constexpr Dword kFileCurrent = 1;
constexpr Dword kFileEnd = 2;
constexpr Dword kStdOutputHandle = static_cast<Dword>(-11);
constexpr Dword kInvalidSetFilePointer = 0xFFFFFFFF;
Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));

// A HostStream over a Win32 file handle; every write goes to the file.
class Win32FileStream final : public HostStream {
public:
    void target(const char* name) {
        close();
        std::size_t length = std::strlen(name);
        if (length >= sizeof path) length = sizeof path - 1;
        std::memcpy(path, name, length);
        path[length] = '\0';
    }
    std::int32_t open(std::int32_t) override {
        close();
        file = CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, kFileAttributeNormal, nullptr);
        return file != kInvalidHandle ? 1 : 0;
    }
    std::int32_t read(void*, std::int32_t) override { return 0; }
    std::int32_t write(const void* data, std::int32_t count) override {
        Dword written = 0;
        if (file == kInvalidHandle || count < 0) return 0;
        if (count != 0 && WriteFile(file, data, static_cast<Dword>(count), &written, nullptr) == 0) return 0;
        return static_cast<std::int32_t>(written);
    }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        if (file == kInvalidHandle) return -1;
        const Dword position = SetFilePointer(file, offset, nullptr, origin == kHostSeekEnd ? kFileEnd : kFileBegin);
        return position == kInvalidSetFilePointer ? -1 : static_cast<std::int32_t>(position);
    }
    std::int32_t tell() override {
        if (file == kInvalidHandle) return -1;
        return static_cast<std::int32_t>(SetFilePointer(file, 0, nullptr, kFileCurrent));
    }
    std::int32_t close() override {
        if (file == kInvalidHandle) return 0;
        CloseHandle(file);
        file = kInvalidHandle;
        return 1;
    }

private:
    Handle file = kInvalidHandle;
    char path[260] = {};
};

class Win32Platform final : public TestHostPlatform {
public:
    bool load() {
        module = LoadLibraryA("tgawr.dll");
        if (module == nullptr) return false;
        identifyFunction = reinterpret_cast<ModuleIdentifyFunction>(GetProcAddress(module, kModuleIdentifySymbol));
        analyzerFunction =
            reinterpret_cast<NewOvraFileAnalyzerFunction>(GetProcAddress(module, kNewOvraFileAnalyzerSymbol));
        return identifyFunction != nullptr && analyzerFunction != nullptr;
    }
    void unload() {
        stream.close();
        if (module != nullptr) FreeLibrary(module);
    }

    const char* identify(std::int32_t index) override { return identifyFunction(index); }
    OvraFileAnalyzer* newAnalyzer() override { return analyzerFunction(); }
    HostStream& output(const char* name) override {
        char path[260] = "dll-test-out\\";
        const std::size_t prefix = std::strlen(path);
        std::strncpy(path + prefix, name, sizeof path - prefix - 1);
        stream.target(path);
        return stream;
    }
    void report(const char* line) override {
        Dword written = 0;
        const Handle out = GetStdHandle(kStdOutputHandle);
        WriteFile(out, line, static_cast<Dword>(std::strlen(line)), &written, nullptr);
        WriteFile(out, "\r\n", 2, &written, nullptr);
    }

private:
    void* module = nullptr;
    ModuleIdentifyFunction identifyFunction = nullptr;
    NewOvraFileAnalyzerFunction analyzerFunction = nullptr;
    Win32FileStream stream;
};

}  // namespace

extern "C" int hostEntry() {
    Win32Platform platform;
    if (!platform.load()) {
        platform.report("FAIL  cannot load tgawr.dll or find its exports");
        ExitProcess(2);
    }
    const int failures = runDllTestCases(platform);
    platform.unload();
    ExitProcess(failures == 0 ? 0 : 1);
    return 0;
}
