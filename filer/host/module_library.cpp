/*
 * Loads a shared library with dlopen and looks up its two exports, so that a load ends either with
 * both function pointers set or with nothing loaded and the reason kept for error().
 */
#include <ovra/module_library.h>

#include <dlfcn.h>

namespace {

std::string dlfcnError() {
    // dlerror clears the message as it hands it out, so it is called once and the result kept for
    // the test.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

namespace ovra {

ModuleLibrary::~ModuleLibrary() { unload(); }

const char* ModuleLibrary::error() const { return lastError.c_str(); }

bool ModuleLibrary::load(const std::string& path) {
    unload();
    lastError.clear();
    // A path without a slash would send dlopen searching the library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW binds undefined symbols here, so that a missing one fails the load and not a later
    // call into the module.
    handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        lastError = "cannot load module " + path + ": " + dlfcnError();
        return false;
    }
    moduleIdentify = reinterpret_cast<ModuleIdentifyFunction>(dlsym(handle, kModuleIdentifySymbol));
    newOvraFileAnalyzer =
        reinterpret_cast<NewOvraFileAnalyzerFunction>(dlsym(handle, kNewOvraFileAnalyzerSymbol));
    const char* missing = moduleIdentify == nullptr        ? kModuleIdentifySymbol
                          : newOvraFileAnalyzer == nullptr ? kNewOvraFileAnalyzerSymbol
                                                           : nullptr;
    if (missing != nullptr) {
        lastError = "module " + path + " lacks the export " + missing;
        unload();
        return false;
    }
    return true;
}

void ModuleLibrary::unload() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
    moduleIdentify = nullptr;
    newOvraFileAnalyzer = nullptr;
}

}  // namespace ovra
