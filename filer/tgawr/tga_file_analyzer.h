// The analyzer that tells the host about the Targa format and makes writers.
#ifndef TGAWR_TGA_FILE_ANALYZER_H
#define TGAWR_TGA_FILE_ANALYZER_H

#include <ovra/ovra_file_service.h>

namespace tgawr {

class TgaFileAnalyzer final : public OvraFileAnalyzer {
public:
    ~TgaFileAnalyzer() override = default;
    std::int32_t matchFormat(OvraWord context, const char* name) override;
    OvraFileWriter* createWriter(HostStream* stream) override;
    const char* formatName() override;
    const char* description() override;
    const char* const* extensions() override;
    const char* copyright() override;
    std::int32_t queryCapability(PropertyTag tag, void* out) override;
};

}  // namespace tgawr

#endif
