// The two functions that every file-service module exports by name.
#ifndef OVRA_MODULE_EXPORTS_H
#define OVRA_MODULE_EXPORTS_H

#include <cstdint>

#include "ovra_file_service.h"

// A module builds with OVRA_BUILDING_MODULE and so exports these two names;
// everything else stays hidden. A host sees plain declarations.
#if !defined(OVRA_BUILDING_MODULE)
#define OVRA_MODULE_EXPORT
#elif defined(_WIN32)
#define OVRA_MODULE_EXPORT __declspec(dllexport)
#else
#define OVRA_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// Indices of moduleIdentify.
constexpr std::int32_t kModuleServiceName = 0;
constexpr std::int32_t kModuleKindName = 1;

// The exports' calling convention, stated so that a Windows host built with
// another default (/Gz, /Gr) still calls them right.
#if defined(_WIN32)
#define OVRA_MODULE_CALL __cdecl
#else
#define OVRA_MODULE_CALL
#endif

extern "C" {
// Answers the module's identity string for index 0 or 1, else null.
OVRA_MODULE_EXPORT const char* OVRA_MODULE_CALL moduleIdentify(std::int32_t index);
// Answers a new analyzer owned by the caller, or null when memory runs out.
OVRA_MODULE_EXPORT OvraFileAnalyzer* OVRA_MODULE_CALL newOvraFileAnalyzer();
}

// What a host looks up in a loaded module.
using ModuleIdentifyFunction = const char*(OVRA_MODULE_CALL*)(std::int32_t);
using NewOvraFileAnalyzerFunction = OvraFileAnalyzer*(OVRA_MODULE_CALL*)();
constexpr const char* kModuleIdentifySymbol = "moduleIdentify";
constexpr const char* kNewOvraFileAnalyzerSymbol = "newOvraFileAnalyzer";

#endif
