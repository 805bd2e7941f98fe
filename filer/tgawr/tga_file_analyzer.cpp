/*
 * Answers a host's questions about the Targa format from constants and makes a writer for each
 * stream handed in. The analyzer holds no state, so its calls may come in any order. A writer gets
 * only the stream and does not depend on the analyzer afterwards.
 */
#include "tga_file_analyzer.h"

#include <cstring>
#include <new>

#include <ovra/ovra_property_tags.h>
#include "tga_file_writer.h"
#include "tga_format.h"
#include "value_slot.h"

namespace tgawr {

// The writer's getProperty answers entry 0 as the file's compression, so that name must stay
// first.
const char* const compressionNames[] = {"UNCOMPRESSED", nullptr};
const char* const formatExtensions[] = {"tga", nullptr};

std::int32_t TgaFileAnalyzer::matchFormat(OvraWord, const char* name) {
    if (name == nullptr) return 0;
    return std::strcmp(name, kFormatName) == 0 ? kFormatNameMatch : 0;
}

OvraFileWriter* TgaFileAnalyzer::createWriter(HostStream* stream) {
    if (stream == nullptr) return nullptr;
    // The writer keeps a reference and still uses the stream in its destructor, so the stream must
    // outlive it.
    return new (std::nothrow) TgaFileWriter(*stream);
}

const char* TgaFileAnalyzer::formatName() { return kFormatName; }

const char* TgaFileAnalyzer::description() { return kFormatDescription; }

const char* const* TgaFileAnalyzer::extensions() { return formatExtensions; }

const char* TgaFileAnalyzer::copyright() { return kCopyrightNotice; }

std::int32_t TgaFileAnalyzer::queryCapability(PropertyTag tag, void* out) {
    switch (tag) {
        case OvraTag::PrivateTag16893:
            return 1;  // a capability without a value
        case OvraTag::Compression:
            if (out == nullptr) return 0;
            // Answers the whole list, where the writer's getProperty answers this tag with one
            // name.
            storeInSlot(out, static_cast<const char* const*>(compressionNames));
            return 1;
        case OvraTag::PrivateTag16650:
            if (out == nullptr) return 0;
            storeInSlot(out, kCapability16650Answer);
            return 1;
        case OvraTag::PrivateTag16894:
            if (out == nullptr) return 0;
            // The writer refuses a stamp with either side above this limit.
            storeInSlot(out, kMaxStampSide);
            return 1;
        default:
            return 0;
    }
}

}  // namespace tgawr
