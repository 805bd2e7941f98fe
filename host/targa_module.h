// The Targa module as the reference host uses it: loaded at run time, its
// answers checked, and images saved through its writers over file streams.
#ifndef TGAWR_HOST_TARGA_MODULE_H
#define TGAWR_HOST_TARGA_MODULE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image_decoder.h"
#include <ovra/module_library.h>
#include <ovra/ovra_file_service.h>
#include <ovra/ovra_property_tags.h>
#include "row_transform.h"

struct SaveOptions {
    KindChoice kind = KindChoice::AsIs;
    bool stamp = false;
    std::uint32_t stampSide = 255;  // the stamp's longer side at most
    float gamma = 0.0f;             // recorded only when above 0
    // What alpha is to mean in the file, as TIFF's ExtraSamples says it;
    // unless given, what the input's alpha means.
    bool alphaGiven = false;
    std::uint32_t alpha = kExtraSamplesUnassociatedAlpha;
    // Where the stamp takes its memory from; null: no budget.
    MemoryBudget* budget = nullptr;
    // Told of each main-image row the writer took, with the image's height.
    std::function<void(std::uint32_t rows, std::uint32_t height)> rowWritten;
};

struct SaveReport {
    ImageDescription image;  // as written
    std::uint32_t stampWidth = 0;
    std::uint32_t stampHeight = 0;
    long long bytes = -1;  // the file's size, where it has one
};

class TargaModule {
public:
    // The largest width and height a Targa header holds.
    static constexpr std::uint32_t kMaxSide = 65535;

    // Loads the module, checks that it is the Targa writer, and keeps its
    // analyzer for every later save.
    bool load(const std::string& path, std::string& error);
    // The loaded module's identity strings and format description.
    const std::string& identity() const { return moduleIdentity; }

    // Writes the image that `source` decodes, one row at a time, to a stream
    // the caller owns, which is opened first and closed once the file is
    // complete. On failure `inputFailed` tells whether the input was at fault.
    bool write(ImageDecoder& source, const SaveOptions& options, HostStream& stream, SaveReport& report,
               bool& inputFailed, std::string& error);

private:
    ovra::ModuleLibrary library;
    // Declared after the library, so destroyed before it is unloaded.
    std::unique_ptr<OvraFileAnalyzer> analyzer;
    std::uint32_t maxStampSide = 0;
    std::string moduleIdentity;
};

#endif
