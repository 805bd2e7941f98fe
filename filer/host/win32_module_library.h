// Loading a file-service module on Windows, as a host does: LoadLibrary and
// GetProcAddress. Needs nothing of the C++ library.
#ifndef FILER_HOST_WIN32_MODULE_LIBRARY_H
#define FILER_HOST_WIN32_MODULE_LIBRARY_H

#include "ovra_module_exports.h"

// Owns one loaded module and its two exports. Every object that the module
// made must be destroyed before this is.
class Win32ModuleLibrary {
public:
    Win32ModuleLibrary() = default;
    ~Win32ModuleLibrary();
    Win32ModuleLibrary(const Win32ModuleLibrary&) = delete;
    Win32ModuleLibrary& operator=(const Win32ModuleLibrary&) = delete;

    // Loads the module and finds both exports; on failure error() says why.
    bool load(const char* path);
    const char* error() const { return lastError; }

    ModuleIdentifyFunction moduleIdentify = nullptr;
    NewOvraFileAnalyzerFunction newOvraFileAnalyzer = nullptr;

private:
    void unload();

    void* module = nullptr;
    const char* lastError = "";
};

#endif
