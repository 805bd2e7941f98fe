// Loading a file-service module at run time, as a host does.
#ifndef FILER_HOST_MODULE_LIBRARY_H
#define FILER_HOST_MODULE_LIBRARY_H

#include <string>

#include "ovra_module_exports.h"

// Owns one loaded module and its two exports. Every object that the module
// made must be destroyed before this is.
class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the module and finds both exports; on failure error() says why.
    bool load(const std::string& path);
    const std::string& error() const { return lastError; }

    ModuleIdentifyFunction moduleIdentify = nullptr;
    NewOvraFileAnalyzerFunction newOvraFileAnalyzer = nullptr;

private:
    void unload();

    void* handle = nullptr;
    std::string lastError;
};

#endif
