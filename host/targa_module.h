// The Targa module as the reference host uses it: loaded at run time, its
// answers checked, and images saved through its writers over file streams.
#ifndef TGAWR_HOST_TARGA_MODULE_H
#define TGAWR_HOST_TARGA_MODULE_H

#include <cstdint>
#include <memory>
#include <string>

#include "image.h"
#include "module_library.h"
#include "ovra_file_service.h"
#include "ovra_property_tags.h"

struct SaveOptions {
    bool stamp = false;
    float gamma = 0.0f;  // recorded only when above 0
    // What alpha means, as TIFF's ExtraSamples says it: PNG's alpha is straight.
    std::uint32_t extraSamples = kExtraSamplesUnassociatedAlpha;
};

struct SaveReport {
    std::uint32_t stampWidth = 0;
    std::uint32_t stampHeight = 0;
    long long bytes = 0;
};

class TargaModule {
public:
    // The largest width and height a Targa header holds.
    static constexpr std::uint32_t kMaxSide = 65535;

    // Loads the module, checks that it is the Targa writer, and keeps its
    // analyzer for every later save.
    bool load(const std::string& path, std::string& error);

    // Writes `image` to `path`. The file is written beside it and renamed
    // only once the writer has completed it, so a failure leaves nothing
    // under the output name.
    bool save(const Image& image, const SaveOptions& options, const std::string& path,
              SaveReport& report, std::string& error);

private:
    bool saveAs(const Image& image, const SaveOptions& options, const std::string& path,
                SaveReport& report, std::string& error);

    ModuleLibrary library;
    // Declared after the library, so destroyed before it is unloaded.
    std::unique_ptr<OvraFileAnalyzer> analyzer;
    std::uint32_t maxStampSide = 0;
};

#endif
