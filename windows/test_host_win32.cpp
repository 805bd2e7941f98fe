// The DLL test host on Windows: loads tgawr.dll from its own folder with
// LoadLibrary and GetProcAddress, as a Windows host does, and writes the
// test images into the folder dll-test-out through Win32 file streams. Then
// the host classes themselves: names of any length and in any script,
// written in full under names-out\ (which windows/test.sh prepares and
// checks), and failures that they report.
// Built without a C run-time start-up, so it starts at hostEntry.
#include <cstdint>
#include <cstring>
#include <new>

#include <ovra/file_stream.h>
#include <ovra/module_library.h>
#include <ovra/ovra_property_tags.h>

#include "dll_test_cases.h"
#include "win32_api.h"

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
constexpr unsigned long kErrorPathNotFound = 3;

void print(const char* text) {
    Win32Dword written = 0;
    WriteFile(GetStdHandle(kStdOutputHandle), text, static_cast<Win32Dword>(std::strlen(text)), &written, nullptr);
}

// One stream at a time, made in place: the host has no heap of its own.
class StreamSlot {
public:
    ~StreamSlot() { clear(); }
    ovra::FileStream& make(const char* path) {
        clear();
        stream = new (storage) ovra::FileStream(path);
        return *stream;
    }
    void clear() {
        if (stream != nullptr) stream->~FileStream();
        stream = nullptr;
    }

private:
    alignas(ovra::FileStream) unsigned char storage[sizeof(ovra::FileStream)];
    ovra::FileStream* stream = nullptr;
};

class Win32Platform final : public TestHostPlatform {
public:
    bool load() { return module.load("tgawr.dll"); }
    void unload() { slot.clear(); }

    const char* identify(std::int32_t index) override { return module.moduleIdentify(index); }
    OvraFileAnalyzer* newAnalyzer() override { return module.newOvraFileAnalyzer(); }
    HostStream& output(const char* name) override {
        char path[260] = "dll-test-out\\";
        const std::size_t prefix = std::strlen(path);
        std::strncpy(path + prefix, name, sizeof path - prefix - 1);
        return slot.make(path);
    }
    void report(const char* line) override {
        print(line);
        print("\r\n");
    }
    void check(bool condition, const char* what) {
        print(condition ? "ok    " : "FAIL  ");
        report(what);
        if (!condition) ++failures;
    }

    ovra::ModuleLibrary module;
    StreamSlot slot;
    int failures = 0;
};

// A 2 x 2 grey image through the module; answers whether the writer and the
// stream both succeeded.
bool writeGreyImage(OvraFileAnalyzer& analyzer, ovra::FileStream& stream) {
    OvraFileWriter* writer = analyzer.createWriter(&stream);
    if (writer == nullptr) return false;
    const std::int32_t two = 2, one = 1, eight = 8;
    bool accepted = writer->open(1) == 1 && writer->setProperty(OvraTag::ImageWidth, &two) == 1 &&
                    writer->setProperty(OvraTag::ImageLength, &two) == 1 &&
                    writer->setProperty(OvraTag::SamplesPerPixel, &one) == 1 &&
                    writer->setProperty(OvraTag::BitsPerSample, &eight) == 1;
    const std::uint8_t rows[2][2] = {{0, 255}, {255, 0}};
    accepted = accepted && writer->writeRow(0, rows[0]) == 1 && writer->writeRow(1, rows[1]) == 1;
    delete writer;
    return accepted && !stream.failed();
}

void checkHostClasses(Win32Platform& platform) {
    OvraFileAnalyzer* analyzer = platform.newAnalyzer();
    if (analyzer == nullptr) {
        platform.check(false, "an analyzer for the host classes");
        return;
    }
    // 300 characters: a folder of 200 and a file of 88, each below the
    // 255 that a file system allows a name.
    char longName[301] = "names-out\\";
    std::size_t length = std::strlen(longName);
    while (length < 10 + 200) longName[length++] = 'd';
    longName[length++] = '\\';
    while (length < 300 - 4) longName[length++] = 'f';
    std::memcpy(longName + length, ".tga", 5);
    platform.check(std::strlen(longName) == 300, "the long name has 300 characters");
    platform.check(writeGreyImage(*analyzer, platform.slot.make(longName)), "a name of 300 characters is written");
    platform.check(writeGreyImage(*analyzer, platform.slot.make("names-out\\rgb \xE2\x9C\x93.tga")),
                   "a name in UTF-8 is written");

    ovra::FileStream& missing = platform.slot.make("names-out\\no-such-folder\\image.tga");
    platform.check(missing.open(1) == 0 && missing.failed() && missing.failureCode() == kErrorPathNotFound,
                   "a failed open is a failure, with the system's reason");
    platform.check(writeGreyImage(*analyzer, platform.slot.make("names-out\\bad \xFF.tga")) == false,
                   "a name that is not UTF-8 is refused");

    ovra::FileStream& stream = platform.slot.make("names-out\\closed.tga");
    platform.check(stream.open(1) == 1 && !stream.failed() && stream.close() == 1,
                   "close answers 1 when nothing failed");
    platform.check(stream.close() == 0, "close answers 0 for a closed stream");
    platform.check(stream.write("x", 1) == 0 && stream.failed(), "a write to a closed stream is a failure");
    platform.check(stream.open(1) == 1 && !stream.failed(), "opening again clears the failure");
    platform.check(stream.seek(-1, kHostSeekEnd) == kHostSeekFailed && stream.failed() && stream.close() == 0,
                   "after a failed seek close answers 0");
    platform.slot.clear();
    delete analyzer;

    ovra::ModuleLibrary absent;
    const bool loaded = absent.load("no-such-module.dll");
    const char* error = absent.error();
    const char* const prefix = "cannot load the module no-such-module.dll: ";
    const char* code = std::strstr(error, " (error 126)");
    platform.check(!loaded && std::strncmp(error, prefix, std::strlen(prefix)) == 0 && code != nullptr &&
                       code > error + std::strlen(prefix),
                   "a module that cannot load is told with the system's message");
    print("       ");
    platform.report(error);
}

}  // namespace

extern "C" int hostEntry() {
    Win32Platform platform;
    if (!platform.load()) {
        platform.report("FAIL  cannot load tgawr.dll or find its exports:");
        platform.report(platform.module.error());
        ExitProcess(2);
    }
    int failures = runDllTestCases(platform);
    platform.unload();
    checkHostClasses(platform);
    failures += platform.failures;
    ExitProcess(failures == 0 ? 0 : 1);
    return 0;
}
