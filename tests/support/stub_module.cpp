// A stand-in module for testing hosts: it identifies itself as an image file
// writer, but its writer refuses what TGAWR_STUB_REFUSE names: "Gamma" (the
// property) or "rows" (every row). Built with only the exports it is told to
// have, so that hosts meet a module that lacks one.
#include <cstdlib>
#include <cstring>

#include <ovra/ovra_module_exports.h>
#include <ovra/ovra_property_tags.h>

namespace {

bool refuses(const char* what) {
    const char* refused = std::getenv("TGAWR_STUB_REFUSE");
    return refused != nullptr && std::strcmp(refused, what) == 0;
}

class StubWriter final : public OvraFileWriter {
public:
    std::int32_t open(std::int32_t) override { return 1; }
    void close() override {}
    std::int32_t writeRow(std::int32_t, const void*) override { return refuses("rows") ? 0 : 1; }
    std::int32_t setProperty(PropertyTag tag, const void*) override {
        return tag == OvraTag::Gamma && refuses("Gamma") ? 0 : 1;
    }
};

class StubAnalyzer final : public OvraFileAnalyzer {
public:
    std::int32_t matchFormat(OvraWord, const char* name) override {
        return name != nullptr && std::strcmp(name, "TGA") == 0 ? 2 : 0;
    }
    OvraFileWriter* createWriter(HostStream*) override { return new StubWriter; }
    const char* formatName() override { return "TGA"; }
    std::int32_t queryCapability(PropertyTag tag, void* out) override {
        static const char* const names[] = {"UNCOMPRESSED", nullptr};
        if (tag == OvraTag::Compression) {
            const char* const* list = names;
            std::memcpy(out, &list, sizeof list);
            return 1;
        }
        if (tag == OvraTag::PrivateTag16894) {
            const std::int32_t side = 255;
            std::memcpy(out, &side, sizeof side);
            return 1;
        }
        return 0;
    }
};

}  // namespace

extern "C" const char* OVRA_MODULE_CALL moduleIdentify(std::int32_t index) {
    return index == 0 ? "OVRA Image File Service" : index == 1 ? "OVRA Image File Writer" : nullptr;
}

#ifndef STUB_WITHOUT_ANALYZER
extern "C" OvraFileAnalyzer* OVRA_MODULE_CALL newOvraFileAnalyzer() { return new StubAnalyzer; }
#endif
