// Each format's decoder, with its library, is a module of its own, loaded
// the first time a file of the format is opened, and so are EXIF's reader
// (libexif) and the colour stage (lcms2), loaded for the first file that
// needs them: a run maps only the libraries of what it reads, and starts as
// fast as a program that links none. The functions here stand in for the
// modules' own; a module resolves what it uses of the program's (the
// decoders' support, the memory code) from the program itself.
#include "decoder_modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "decoders/decoders.h"
#include "decoders/exif_orientation.h"

namespace {

enum Module { kPng, kJpeg, kTiff, kWebp, kGif, kPnm, kBmp, kHeif, kAvif, kJxl, kTga, kExif, kColour, kModules };

constexpr const char* kModuleNames[kModules] = {"png", "jpeg", "tiff", "webp", "gif", "pnm",
                                                 "bmp", "heif", "avif", "jxl", "tga", "exif", "colour"};

struct Loaded {
    std::once_flag once;
    const DecoderEntries* entries = nullptr;
    std::string error;
};

Loaded loadedModules[kModules];

// The module's entries, loaded on the first call: from decoders/ beside
// the program (a build tree), else from the installed folder.
const DecoderEntries* entriesOf(Module module, std::string& error) {
    Loaded& loaded = loadedModules[module];
    std::call_once(loaded.once, [&] {
        const std::string file = std::string(kModuleNames[module]) + ".so";
        const std::string folder = programFolder();
        const std::string places[] = {folder + "decoders/" + file, folder + TGAWR_DECODERS_FROM_BIN + "/" + file};
        for (const std::string& place : places) {
            if (access(place.c_str(), R_OK) != 0) continue;
            void* const handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            void* const entries = handle != nullptr ? dlsym(handle, "tgawr_decoder_entries") : nullptr;
            if (entries == nullptr) {
                const char* why = dlerror();
                loaded.error = "cannot load the module " + place + ": " + (why != nullptr ? why : "no entries");
                return;
            }
            loaded.entries = static_cast<const DecoderEntries*>(entries);
            return;
        }
        loaded.error = "no " + file + " module found: looked for " + places[0] + " and " + places[1];
    });
    if (loaded.entries == nullptr) error = loaded.error;
    return loaded.entries;
}

template <typename Opener, typename... Arguments>
std::unique_ptr<ImageDecoder> openThrough(Module module, Opener DecoderEntries::*entry, std::string& error,
                                          Arguments&&... arguments) {
    const DecoderEntries* entries = entriesOf(module, error);
    if (entries == nullptr) return nullptr;
    return (entries->*entry)(std::forward<Arguments>(arguments)..., error);
}

}  // namespace

std::string programFolder() {
    std::vector<char> self(4096);
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return "./";
    const std::string path(self.data(), static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

std::unique_ptr<ImageDecoder> openPngDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kPng, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openJpegDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kJpeg, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openTiffDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kTiff, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openWebpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kWebp, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openGifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kGif, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openPnmDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kPnm, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openBmpDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kBmp, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openHeifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kHeif, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openMiafDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kHeif, &DecoderEntries::openMiaf, error, file, limits);
}
std::unique_ptr<ImageDecoder> openAvifDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kHeif, &DecoderEntries::openAvif, error, file, limits);
}
std::unique_ptr<ImageDecoder> openAvifBytes(std::vector<std::uint8_t> bytes, const DecodeLimits& limits,
                                            std::string& error) {
    return openThrough(kAvif, &DecoderEntries::openBytes, error, std::move(bytes), limits);
}
std::unique_ptr<ImageDecoder> openJxlDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kJxl, &DecoderEntries::open, error, file, limits);
}
std::unique_ptr<ImageDecoder> openTgaDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openThrough(kTga, &DecoderEntries::open, error, file, limits);
}
bool tgaHeader(const std::uint8_t* head, std::size_t size) {
    std::string error;
    const DecoderEntries* entries = entriesOf(kTga, error);
    return entries != nullptr && entries->claims(head, size);
}
std::uint8_t exifOrientation(const std::uint8_t* block, std::size_t size) {
    // Without its module the block cannot be read, as if damaged: the rows
    // stay as stored.
    std::string error;
    const DecoderEntries* entries = entriesOf(kExif, error);
    return entries != nullptr ? entries->orientation(block, size) : 1;
}
std::unique_ptr<ImageDecoder> colourDecoder(std::unique_ptr<ImageDecoder> stored, const ColourOptions& options,
                                            ColourNote& note) {
    // Most images say nothing of their colours: lcms2 waits for one that does.
    if (!colourStageNeeded(stored->description(), options)) return stored;
    std::string error;
    const DecoderEntries* entries = entriesOf(kColour, error);
    if (entries == nullptr) {
        note.warning = error;
        return nullptr;
    }
    return entries->colour(std::move(stored), options, note);
}
