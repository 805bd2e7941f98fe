// The DLL test host on Windows: loads tgawr.dll from its own folder with
// LoadLibrary and GetProcAddress, as a Windows host does, and writes the
// test images into the folder dll-test-out through a Win32 file stream.
// Built without a C run-time start-up, so it starts at hostEntry.
#include <cstdint>
#include <cstring>

#include "dll_test_cases.h"
#include "win32_api.h"
#include "win32_file_stream.h"
#include "win32_module_library.h"

extern "C" {

__declspec(dllimport) void __cdecl free(void* block);

// Referenced by every object that uses floating point.
int _fltused = 0;

}  // extern "C"

// Named by the deleting destructor of every polymorphic class; the host
// allocates nothing, so it is never called.
void operator delete(void* block) noexcept { free(block); }

namespace {

constexpr Win32Dword kStdOutputHandle = static_cast<Win32Dword>(-11);

class Win32Platform final : public TestHostPlatform {
public:
    bool load() { return module.load("tgawr.dll"); }
    void unload() { stream.close(); }

    const char* identify(std::int32_t index) override { return module.moduleIdentify(index); }
    OvraFileAnalyzer* newAnalyzer() override { return module.newOvraFileAnalyzer(); }
    HostStream& output(const char* name) override {
        char path[260] = "dll-test-out\\";
        const std::size_t prefix = std::strlen(path);
        std::strncpy(path + prefix, name, sizeof path - prefix - 1);
        stream.target(path);
        return stream;
    }
    void report(const char* line) override {
        Win32Dword written = 0;
        const Win32Handle out = GetStdHandle(kStdOutputHandle);
        WriteFile(out, line, static_cast<Win32Dword>(std::strlen(line)), &written, nullptr);
        WriteFile(out, "\r\n", 2, &written, nullptr);
    }

private:
    Win32ModuleLibrary module;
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
