// Loads the installed Targa module, as a host of the installed package
// would, and writes a 2 x 2 grey image into memory; prints what it got.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host_stream.h"
#include "ovra_module_exports.h"
#include "ovra_property_tags.h"

namespace {

// Collects the file by appending only. seek ignores its arguments, and both it and tell answer the
// current size, so bytes already written are never replaced.
class MemoryStream final : public HostStream {
public:
    std::vector<unsigned char> bytes;

    std::int32_t open(std::int32_t) override { return 1; }
    std::int32_t read(void*, std::int32_t) override { return 0; }
    std::int32_t write(const void* data, std::int32_t count) override {
        const auto* first = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), first, first + count);
        return count;
    }
    std::int32_t seek(std::int32_t, std::int32_t) override { return static_cast<std::int32_t>(bytes.size()); }
    std::int32_t tell() override { return static_cast<std::int32_t>(bytes.size()); }
    std::int32_t close() override { return 1; }
};

}  // namespace

int main() {
    void* module = dlopen(TGAWR_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", TGAWR_MODULE, dlerror());
        return 1;
    }
    auto identify = reinterpret_cast<ModuleIdentifyFunction>(dlsym(module, kModuleIdentifySymbol));
    auto newAnalyzer = reinterpret_cast<NewOvraFileAnalyzerFunction>(dlsym(module, kNewOvraFileAnalyzerSymbol));
    if (identify == nullptr || newAnalyzer == nullptr) return 1;
    // Declared outside the block below because the writer still writes to it while being
    // destroyed, and the bytes are examined after that.
    MemoryStream stream;
    {
        // The block ends the writer first, which completes the file, and then the analyzer. Both
        // destructors are module code, so they must have run before dlclose.
        std::unique_ptr<OvraFileAnalyzer> analyzer(newAnalyzer());
        std::unique_ptr<OvraFileWriter> writer(analyzer->createWriter(&stream));
        writer->open(1);
        // Paired by index with the tags below: width 2, height 2, 1 sample a pixel, 8 bits a
        // sample. Each row is therefore two bytes.
        const std::int32_t values[] = {2, 2, 1, 8};
        const PropertyTag tags[] = {OvraTag::ImageWidth, OvraTag::ImageLength, OvraTag::SamplesPerPixel,
                                    OvraTag::BitsPerSample};
        for (int i = 0; i < 4; ++i) writer->setProperty(tags[i], &values[i]);
        const unsigned char rows[2][2] = {{0, 255}, {255, 0}};
        writer->writeRow(0, rows[0]);
        writer->writeRow(1, rows[1]);
        std::printf("%s: %s, %s\n", TGAWR_MODULE, identify(0), analyzer->formatName());
    }
    dlclose(module);
    // Header 18, pixels 4 and footer 26 make 48 bytes, with the signature and its terminating zero
    // in the last 18, from byte 30. The size is tested first, so the index is not computed on a
    // buffer that is too short.
    const bool complete = stream.bytes.size() == 18 + 4 + 26 &&
                          std::memcmp(&stream.bytes[stream.bytes.size() - 18], "TRUEVISION-XFILE.", 18) == 0;
    std::printf("wrote %zu bytes, %s\n", stream.bytes.size(), complete ? "a complete TGA file" : "NOT a TGA file");
    // The exit status carries the verdict, so a script can check the package without reading the
    // output.
    return complete ? 0 : 1;
}
