// tgawr-save: saves images as Targa files through the Targa module, loaded
// at run time the way an image host loads it.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "image_decoder.h"
#include "targa_module.h"

namespace {

constexpr const char kModuleFileName[] = "tgawr.so";

constexpr const char kUsage[] =
    "Usage: tgawr-save [options] INPUT OUTPUT.tga\n"
    "       tgawr-save [options] --out-dir DIR INPUT...\n"
    "\n"
    "Saves PNG, JPEG, TIFF, WebP, GIF, PNM, PAM or BMP images as uncompressed\n"
    "TGA 2.0 files. Grey stays grey, a palette stays colour-mapped, colour\n"
    "becomes 24-bit and colour with transparency 32-bit.\n"
    "\n"
    "Options:\n"
    "  --module PATH      the Targa module to load (default: tgawr.so beside this program)\n"
    "  --out-dir DIR      write each INPUT to DIR, named after it with the extension .tga\n"
    "  --stamp            add a postage stamp: the image shrunk to fit 255 x 255,\n"
    "                     each pixel the average of the area it covers\n"
    "  --stamp-size N     the stamp's longer side at most N (1 to 255, default 255)\n"
    "  --max-pixels N     the most pixels a format decoded whole may have\n"
    "                     (default 268435456)\n"
    "  --gamma G          record the display gamma G (a number above 0)\n"
    "  --alpha MEANING    what alpha means: unassociated (straight, the default),\n"
    "                     associated (colour is multiplied by alpha), or unspecified\n"
    "  --grey             write grey, converting colour\n"
    "  --rgb              write true colour, converting grey and palettes\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Examples:\n"
    "  tgawr-save photo.png photo.tga\n"
    "  tgawr-save --stamp --gamma 2.2 scan.png scan.tga\n"
    "  tgawr-save --out-dir out/ samples/*.png\n"
    "\n"
    "The exit status is 0 only when every file was written completely.\n";

struct Options {
    std::string module;
    std::string outDir;
    SaveOptions save;
    DecodeLimits limits;
    bool quiet = false;
    std::vector<std::string> paths;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "tgawr-save: %s\nTry 'tgawr-save --help'.\n", message.c_str());
    return 2;
}

// The module beside this program, found through its own path.
std::string defaultModulePath() {
    std::vector<char> self(4096);
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return kModuleFileName;
    std::string dir(self.data(), static_cast<std::size_t>(length));
    return dir.substr(0, dir.rfind('/') + 1) + kModuleFileName;
}

std::string outputPathFor(const std::string& input, const std::string& outDir) {
    std::string name = input.substr(input.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return outDir + (outDir.back() == '/' ? "" : "/") + name + ".tga";
}

bool parseGamma(const char* text, float& gamma) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value > 0.0f) || !std::isfinite(value)) return false;
    gamma = value;
    return true;
}

// A whole number from `low` to `high`, the whole text.
bool parseNumber(const char* text, unsigned long long low, unsigned long long high, unsigned long long& number) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || text[0] == '-' || value < low || value > high) return false;
    number = value;
    return true;
}

bool parseAlpha(const std::string& text, std::uint32_t& extraSamples) {
    if (text == "unspecified") {
        extraSamples = kExtraSamplesUnspecified;
    } else if (text == "associated") {
        extraSamples = kExtraSamplesAssociatedAlpha;
    } else if (text == "unassociated") {
        extraSamples = kExtraSamplesUnassociatedAlpha;
    } else {
        return false;
    }
    return true;
}

// Answers -1 when the arguments are complete, else the exit status.
int parseArguments(int argc, char** argv, Options& options) {
    bool kindChosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("tgawr-save %s\n", TGAWR_VERSION);
            return 0;
        } else if (arg == "--module" || arg == "--out-dir" || arg == "--gamma" || arg == "--alpha" ||
                   arg == "--stamp-size" || arg == "--max-pixels") {
            if (i + 1 == argc) return usageError(arg + " needs a value");
            const char* value = argv[++i];
            if (arg == "--module") {
                options.module = value;
            } else if (arg == "--out-dir") {
                options.outDir = value;
            } else if (arg == "--gamma") {
                if (!parseGamma(value, options.save.gamma)) {
                    return usageError(std::string("--gamma takes a number above 0, not '") + value + "'");
                }
            } else if (arg == "--stamp-size") {
                unsigned long long side = 0;
                if (!parseNumber(value, 1, 255, side)) {
                    return usageError(std::string("--stamp-size takes a number from 1 to 255, not '") + value + "'");
                }
                options.save.stampSide = static_cast<std::uint32_t>(side);
            } else if (arg == "--max-pixels") {
                unsigned long long pixels = 0;
                if (!parseNumber(value, 1, ~0ull, pixels)) {
                    return usageError(std::string("--max-pixels takes a number above 0, not '") + value + "'");
                }
                options.limits.maxPixels = pixels;
            } else if (!parseAlpha(value, options.save.alpha)) {
                return usageError(std::string("--alpha takes associated, unassociated or unspecified, not '") +
                                  value + "'");
            } else {
                options.save.alphaGiven = true;
            }
        } else if (arg == "--stamp") {
            options.save.stamp = true;
        } else if (arg == "--grey" || arg == "--rgb") {
            if (kindChosen) return usageError("choose one of --grey and --rgb");
            kindChosen = true;
            options.save.kind = arg == "--grey" ? KindChoice::Grey : KindChoice::TrueColour;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--") {
            options.paths.insert(options.paths.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.outDir.empty() && options.paths.size() != 2) {
        return usageError("give INPUT and OUTPUT.tga, or --out-dir DIR and the inputs");
    }
    if (!options.outDir.empty() && options.paths.empty()) return usageError("give at least one INPUT");
    if (options.module.empty()) options.module = defaultModulePath();
    return -1;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool saveOne(TargaModule& module, const Options& options, const std::string& input, const std::string& output) {
    std::string error;
    struct stat info {};
    if (stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tgawr-save: %s: is a directory\n", input.c_str());
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(input.c_str(), "rb"));
    if (!file) {
        std::fprintf(stderr, "tgawr-save: %s: %s\n", input.c_str(), std::strerror(errno));
        return false;
    }
    std::unique_ptr<ImageDecoder> decoder = openImageDecoder(file.get(), options.limits, error);
    if (!decoder) {
        std::fprintf(stderr, "tgawr-save: %s: %s\n", input.c_str(), error.c_str());
        return false;
    }

    SaveReport report;
    if (!module.save(*decoder, input, options.save, output, report, error)) {
        std::fprintf(stderr, "tgawr-save: %s\n", error.c_str());
        return false;
    }
    if (!options.quiet) {
        std::string details = std::string(kindName(report.image.kind)) + ", " + std::to_string(report.image.width) +
                              " x " + std::to_string(report.image.height);
        if (options.save.stamp) {
            details += ", stamp " + std::to_string(report.stampWidth) + " x " + std::to_string(report.stampHeight);
        }
        if (options.save.gamma > 0.0f) {
            char gamma[32];
            std::snprintf(gamma, sizeof gamma, ", gamma %g", static_cast<double>(options.save.gamma));
            details += gamma;
        }
        std::printf("wrote %s (%s): %lld bytes\n", output.c_str(), details.c_str(), report.bytes);
    }
    return true;
}

// An image can be as large as 65535 x 65535 pixels: one that does not fit in
// memory is an error of its own, and the other inputs still go on.
bool saveFile(TargaModule& module, const Options& options, const std::string& input,
                         const std::string& output) {
    try {
        return saveOne(module, options, input, output);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tgawr-save: %s: not enough memory for the image\n", input.c_str());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parseArguments(argc, argv, options); status >= 0) return status;

    TargaModule module;
    std::string error;
    if (!module.load(options.module, error)) {
        std::fprintf(stderr, "tgawr-save: %s\n", error.c_str());
        return 1;
    }
    if (options.outDir.empty()) {
        return saveFile(module, options, options.paths[0], options.paths[1]) ? 0 : 1;
    }

    bool allWritten = true;
    for (const std::string& input : options.paths) {
        allWritten = saveFile(module, options, input, outputPathFor(input, options.outDir)) && allWritten;
    }
    return allWritten ? 0 : 1;
}
