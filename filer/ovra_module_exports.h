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

extern "C" {
// Answers the module's identity string for index 0 or 1, else null.
OVRA_MODULE_EXPORT const char* moduleIdentify(std::int32_t index);
// Answers a new analyzer owned by the caller, or null when memory runs out.
OVRA_MODULE_EXPORT OvraFileAnalyzer* newOvraFileAnalyzer();
}

// What a host looks up in a loaded module.
using ModuleIdentifyFunction = const char* (*)(std::int32_t);
using NewOvraFileAnalyzerFunction = OvraFileAnalyzer* (*)();
constexpr const char* kModuleIdentifySymbol = "moduleIdentify";
constexpr const char* kNewOvraFileAnalyzerSymbol = "newOvraFileAnalyzer";

#endif
