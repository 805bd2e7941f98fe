#include "win32_module_library.h"

#include "win32_api.h"

Win32ModuleLibrary::~Win32ModuleLibrary() { unload(); }

bool Win32ModuleLibrary::load(const char* path) {
    unload();
    module = LoadLibraryA(path);
    if (module == nullptr) {
        lastError = "cannot load the module";
        return false;
    }
    moduleIdentify = reinterpret_cast<ModuleIdentifyFunction>(GetProcAddress(module, kModuleIdentifySymbol));
    newOvraFileAnalyzer =
        reinterpret_cast<NewOvraFileAnalyzerFunction>(GetProcAddress(module, kNewOvraFileAnalyzerSymbol));
    if (moduleIdentify == nullptr || newOvraFileAnalyzer == nullptr) {
        lastError = "the module lacks an export";
        unload();
        return false;
    }
    return true;
}

void Win32ModuleLibrary::unload() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
    moduleIdentify = nullptr;
    newOvraFileAnalyzer = nullptr;
}
