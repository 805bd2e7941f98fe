// What the module says about the Targa format, shared by the analyzer and the
// writer. All of it is constant and lives as long as the module.
#ifndef TGAWR_TGA_FORMAT_H
#define TGAWR_TGA_FORMAT_H

#include <cstdint>

namespace tgawr {

constexpr const char kFormatName[] = "TGA";
constexpr const char kFormatDescription[] = "TrueVision Targa Writer";
constexpr const char kCopyrightNotice[] =
    "Copyright (C) 2026 the tgawr developers";

// Answered by matchFormat for the format's own name.
constexpr std::int32_t kFormatNameMatch = 2;
// The largest postage-stamp width and height: each is one byte in the file.
constexpr std::int32_t kMaxStampSide = 255;
// Answered for the host's capability tag 16650.
constexpr std::int32_t kCapability16650Answer = 2;

// The one list of compression method names, null-terminated.
extern const char* const compressionNames[];
// The extensions, without dots, null-terminated.
extern const char* const formatExtensions[];

}  // namespace tgawr

#endif
