// The DLL test host on Linux: the same cases through the shared object, for
// the files the DLL's must match.
//   dll_test_host_posix MODULE OUTPUT_DIR
#include <cstdio>
#include <memory>
#include <string>

#include "dll_test_cases.h"
#include <ovra/file_stream.h>
#include <ovra/module_library.h>

namespace {

class PosixPlatform final : public TestHostPlatform {
public:
    PosixPlatform(ovra::ModuleLibrary& module, std::string folder) : library(module), outputFolder(std::move(folder)) {}

    const char* identify(std::int32_t index) override { return library.moduleIdentify(index); }
    OvraFileAnalyzer* newAnalyzer() override { return library.newOvraFileAnalyzer(); }
    HostStream& output(const char* name) override {
        // Assigning the new stream destroys the previous one, so a reference from an earlier call
        // dangles from here on.
        stream = std::make_unique<ovra::FileStream>(outputFolder + "/" + name);
        return *stream;
    }
    void report(const char* line) override { std::puts(line); }

private:
    // Borrowed, not owned: the module must outlive this object and the analyzers obtained through
    // it.
    ovra::ModuleLibrary& library;
    std::string outputFolder;
    std::unique_ptr<ovra::FileStream> stream;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dll_test_host_posix MODULE OUTPUT_DIR\n");
        return 2;
    }
    // Declared before the platform that refers to it, so it is destroyed after it. The analyzer is
    // already deleted inside runDllTestCases by then.
    ovra::ModuleLibrary module;
    if (!module.load(argv[1])) {
        std::fprintf(stderr, "%s\n", module.error());
        return 1;
    }
    PosixPlatform platform(module, argv[2]);
    // Any number of failures becomes exit status 1, the same as a module that fails to load; 2 is
    // kept for wrong usage.
    return runDllTestCases(platform) == 0 ? 0 : 1;
}
