// The built module, loaded at run time as a host loads it, and the small
// conveniences the tests use to drive it through its interfaces.
#ifndef TGAWR_TESTS_LOADED_MODULE_H
#define TGAWR_TESTS_LOADED_MODULE_H

#include <cstdint>
#include <memory>
#include <vector>

#include <ovra/module_library.h>
#include <ovra/ovra_file_service.h>
#include <ovra/ovra_property_tags.h>

// Loads the module named by TGAWR_MODULE_PATH once per test program.
ovra::ModuleLibrary& loadedModule();

// Objects the module made end through their virtual destructors.
std::unique_ptr<OvraFileAnalyzer> newAnalyzer();
std::unique_ptr<OvraFileWriter> newWriter(HostStream& stream);

std::int32_t setInt(OvraFileWriter& writer, PropertyTag tag, std::int32_t value);
std::int32_t setFloat(OvraFileWriter& writer, PropertyTag tag, float value);
std::int32_t setPointer(OvraFileWriter& writer, PropertyTag tag, const void* value);

// Sets width, height, samples and bits; returns how many were accepted.
int describeImage(OvraFileWriter& writer, std::int32_t width, std::int32_t height,
                  std::int32_t samplesPerPixel, std::int32_t bitsPerSample = 8);

// A row as the host hands it over: four bytes a pixel for true colour.
std::vector<std::uint8_t> hostRow(std::size_t bytes, std::uint8_t first = 0);

#endif
