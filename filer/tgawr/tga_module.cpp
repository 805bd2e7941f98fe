// The module's two exports: its identity and a new Targa analyzer.
#include <new>

#include <ovra/ovra_module_exports.h>
#include "tga_file_analyzer.h"

namespace {

constexpr const char* kIdentity[] = {
    "OVRA Image File Service",  // kModuleServiceName
    "OVRA Image File Writer",   // kModuleKindName
};
constexpr std::int32_t kIdentityCount = sizeof kIdentity / sizeof kIdentity[0];

}  // namespace

extern "C" const char* OVRA_MODULE_CALL moduleIdentify(std::int32_t index) {
    if (index < 0 || index >= kIdentityCount) return nullptr;
    return kIdentity[index];
}

extern "C" OvraFileAnalyzer* OVRA_MODULE_CALL newOvraFileAnalyzer() {
    return new (std::nothrow) tgawr::TgaFileAnalyzer();
}
