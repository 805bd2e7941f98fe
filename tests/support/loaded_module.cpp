/*
 * Loads the module on first use and keeps it for the whole test program. The factories take
 * objects from it and hand over ownership, and the setters pass the address of their argument to
 * the writer. A module that cannot be loaded aborts the run.
 */
#include "loaded_module.h"

#include <cstdlib>

#include <gtest/gtest.h>

ovra::ModuleLibrary& loadedModule() {
    // Never deleted, so the module's code stays available until exit.
    static ovra::ModuleLibrary* module = [] {
        auto* library = new ovra::ModuleLibrary;
        if (!library->load(TGAWR_MODULE_PATH)) {
            ADD_FAILURE() << library->error();
            std::abort();
        }
        return library;
    }();
    return *module;
}

std::unique_ptr<OvraFileAnalyzer> newAnalyzer() {
    return std::unique_ptr<OvraFileAnalyzer>(loadedModule().newOvraFileAnalyzer());
}

std::unique_ptr<OvraFileWriter> newWriter(HostStream& stream) {
    // The temporary analyzer dies at the end of this statement; the writer outlives it.
    return std::unique_ptr<OvraFileWriter>(newAnalyzer()->createWriter(&stream));
}

std::int32_t setInt(OvraFileWriter& writer, PropertyTag tag, std::int32_t value) {
    return writer.setProperty(tag, &value);
}

std::int32_t setFloat(OvraFileWriter& writer, PropertyTag tag, float value) {
    return writer.setProperty(tag, &value);
}

// The writer receives the address of the pointer, not the pointer itself.
std::int32_t setPointer(OvraFileWriter& writer, PropertyTag tag, const void* value) {
    return writer.setProperty(tag, &value);
}

int describeImage(OvraFileWriter& writer, std::int32_t width, std::int32_t height,
                  std::int32_t samplesPerPixel, std::int32_t bitsPerSample) {
    // Each accepted property adds 1, so 4 means all were taken.
    return setInt(writer, OvraTag::ImageWidth, width) + setInt(writer, OvraTag::ImageLength, height) +
           setInt(writer, OvraTag::SamplesPerPixel, samplesPerPixel) +
           setInt(writer, OvraTag::BitsPerSample, bitsPerSample);
}

std::vector<std::uint8_t> hostRow(std::size_t bytes, std::uint8_t first) {
    std::vector<std::uint8_t> row(bytes);
    // Wraps at 256.
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(first + i);
    return row;
}
