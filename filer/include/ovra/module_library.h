// Loading a file-service module at run time, as a host does: ovra::
// ModuleLibrary, over dlopen on POSIX systems and LoadLibrary on Windows.
#ifndef OVRA_MODULE_LIBRARY_H
#define OVRA_MODULE_LIBRARY_H

#include "ovra_module_exports.h"

#if !defined(_WIN32)
#include <string>
#endif

namespace ovra {

// Owns one loaded module and its two exports. Every object that the module
// made must be destroyed before this is.
class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the module at `path` (UTF-8 on Windows) and finds both exports;
    // on failure error() says why, with the system's own message.
#if defined(_WIN32)
    bool load(const char* path);
#else
    bool load(const std::string& path);
#endif
    // Empty while nothing failed.
    const char* error() const;

    ModuleIdentifyFunction moduleIdentify = nullptr;
    NewOvraFileAnalyzerFunction newOvraFileAnalyzer = nullptr;

private:
    void unload();

    void* handle = nullptr;
#if defined(_WIN32)
    char* lastError = nullptr;  // from the process heap; null: none
    bool messageLost = false;   // a failure whose message found no memory
#else
    std::string lastError;
#endif
};

}  // namespace ovra

#endif
