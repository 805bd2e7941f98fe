/*
 * Turns the program's arguments into an Options structure, or into an exit status when the run is
 * to stop there. parseCommandLine drives a loop over nextOption, which wraps getopt_long, and
 * hands text values to small parsers that check the whole argument and write their result on
 * success. Options that depend on one another are checked after the loop, once the order they were
 * given in no longer matters. getopt's position and current argument live in process-wide globals,
 * and stderr is swapped during a call to it, so the parsing belongs on one thread while no other
 * prints. The gamma parser and storedGamma are a pair: one adds half a hundredth so that the
 * other's cut gives back the rounded value.
 */
#include "command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace {

// The ranges written out here are separate from the bounds that parseCommandLine passes to the
// parsers: a changed limit, such as 255 for --stamp-size, has to be changed in both places and in
// the error message.
constexpr const char kUsage[] =
    "Usage: tgawr-save [options] INPUT OUTPUT.tga\n"
    "  or:  tgawr-save [options] --out-dir DIR INPUT...\n"
    "  or:  tgawr-save [options] --out-dir DIR --files-from FILE [INPUT...]\n"
    "\n"
    "Saves PNG, JPEG, TIFF, WebP, GIF, PNM, PAM, BMP, HEIC/HEIF, AVIF, JPEG XL\n"
    "or TGA images as uncompressed TGA 2.0 files. Grey stays grey, a palette stays colour-mapped, colour\n"
    "becomes 24-bit and colour with transparency 32-bit. INPUT or OUTPUT may be\n"
    "- for standard input or output.\n"
    "\n"
    "Options:\n"
    "  -d, --out-dir=DIR      write each INPUT to DIR, named after it with the\n"
    "                         extension .tga\n"
    "  -j, --jobs=N           convert N inputs of --out-dir at once\n"
    "                         (default, and 0: one a processor)\n"
    "      --files-from=FILE  also convert the inputs FILE names, one a line\n"
    "                         (- for standard input), into --out-dir; read\n"
    "                         as they are converted, so any number may be\n"
    "                         given\n"
    "  -0, --null             the names of --files-from each end in a NUL\n"
    "                         character instead of a newline\n"
    "  -r, --recursive        convert every image below an INPUT folder to the\n"
    "                         same path below --out-dir, creating folders as\n"
    "                         needed; other files are skipped\n"
    "      --stamp            add a postage stamp: the image shrunk to fit, each\n"
    "                         pixel the average of the area it covers\n"
    "      --stamp-size=N     the stamp's longer side at most N (1 to 255,\n"
    "                         default 255)\n"
    "      --gamma=G          record the display gamma G (0.01 to 655.35, stored\n"
    "                         to two decimals, rounded; default: none)\n"
    "      --alpha=MEANING    what alpha means: unassociated (straight),\n"
    "                         associated (colour multiplied by alpha) or\n"
    "                         unspecified (default: what the input says,\n"
    "                         straight for most formats)\n"
    "      --grey             write grey, converting colour\n"
    "      --rgb              write true colour, converting grey and palettes\n"
    "      --max-pixels=N     the most pixels a format decoded whole may have\n"
    "                         (default 268435456)\n"
    "      --max-memory=SIZE  the most memory all jobs together hold at once\n"
    "                         for images decoded whole or turned: bytes, or\n"
    "                         with K, M or G (default: half the machine's\n"
    "                         memory)\n"
    "      --no-orient        keep the rows as stored instead of turning them\n"
    "                         upright as the file's orientation (TIFF, EXIF)\n"
    "                         says\n"
    "      --no-colour-convert\n"
    "                         keep the colour numbers as stored instead of\n"
    "                         converting an image tagged with other colours\n"
    "                         than sRGB (an ICC profile, PNG cICP) to sRGB,\n"
    "                         which TGA readers assume\n"
    "  -f, --force            replace an output that is not a TGA file or not\n"
    "                         writable, write to a terminal, and take an output\n"
    "                         name not ending in .tga\n"
    "  -n, --no-clobber       replace no existing output; skip its input\n"
    "      --module=PATH      the Targa module to load (default: $TGAWR_MODULE,\n"
    "                         else tgawr.so beside this program, else the\n"
    "                         installed one)\n"
    "  -v, --verbose          describe each file written (kind, size, stamp,\n"
    "                         gamma as stored, alpha, the colours converted\n"
    "                         from), and each one skipped\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -h, --help             show this help\n"
    "      --version          show the version and the module's identity\n"
    "\n"
    "Examples:\n"
    "  tgawr-save photo.png photo.tga\n"
    "  tgawr-save -v --stamp --gamma=2.2 scan.png scan.tga\n"
    "  tgawr-save -j 8 --out-dir out/ samples/*.png\n"
    "  tgawr-save -r --out-dir out/ photos/\n"
    "  find photos -name '*.png' -print0 | tgawr-save -0 --files-from=- -d out/\n"
    "  convert in.jpg png:- | tgawr-save - out.tga\n"
    "\n"
    "Exit status:\n"
    " 0  every input was converted (or skipped by --no-clobber)\n"
    " 1  some failed, or a message could not be written\n"
    " 2  a usage error\n"
    "Ended by a signal (SIGINT, SIGTERM, SIGHUP...), it first removes its\n"
    "temporary files, so the shell sees 128 + the signal's number.\n";

// Numbering starts at 256, above any character code, so that options without a short letter share
// one switch with those that have one and cannot collide with them.
enum LongOption {
    kStamp = 256,
    kStampSize,
    kGamma,
    kAlpha,
    kGrey,
    kRgb,
    kMaxPixels,
    kMaxMemory,
    kNoOrient,
    kNoColourConvert,
    kModule,
    kVersion,
    kFilesFrom,
};

// With a null third member getopt_long returns the fourth, which is how a long option and its
// letter reach the same case. A letter used here must also stand in nextOption's short option
// string, with a colon there if it takes an argument. The entry of zeros ends the table;
// getopt_long would read past the array without it.
const option kOptions[] = {
    {"out-dir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, 'j'},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"recursive", no_argument, nullptr, 'r'},
    {"stamp", no_argument, nullptr, kStamp},
    {"stamp-size", required_argument, nullptr, kStampSize},
    {"gamma", required_argument, nullptr, kGamma},
    {"alpha", required_argument, nullptr, kAlpha},
    {"grey", no_argument, nullptr, kGrey},
    {"rgb", no_argument, nullptr, kRgb},
    {"max-pixels", required_argument, nullptr, kMaxPixels},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"no-orient", no_argument, nullptr, kNoOrient},
    {"no-colour-convert", no_argument, nullptr, kNoColourConvert},
    {"force", no_argument, nullptr, 'f'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"module", required_argument, nullptr, kModule},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A whole number from `low` to `high`, the whole text, in decimal digits
// alone (strtoull would take leading spaces and a sign).
bool parseNumber(const char* text, unsigned long long low, unsigned long long high, unsigned long long& number) {
    // Empty text stops here too, since its first character is the NUL. The cast matters because
    // isdigit is undefined for a negative char.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // On overflow strtoull answers the largest value and sets errno, without clearing it on
    // success. When `high` is itself the largest value, errno is the one sign of overflow, so it
    // has to be zero beforehand.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // `number` is written after every test has passed, so a refused text leaves the caller's value
    // as it was.
    if (*end != '\0' || errno != 0 || value < low || value > high) return false;
    number = value;
    return true;
}

// A number of bytes above 0, perhaps with a binary multiple K, M or G.
bool parseSize(const char* text, std::uint64_t& bytes) {
    // A copy, so that the multiple's letter can be cut off before the digits are parsed.
    std::string digits = text;
    unsigned shift = 0;
    const char* multiples = "KMG";
    if (!digits.empty()) {
        // Upper-casing lets k, m and g through as well. A last character that is no multiple stays
        // in place, for parseNumber to accept as a digit or refuse.
        const char* multiple = std::strchr(multiples, std::toupper(static_cast<unsigned char>(digits.back())));
        if (multiple != nullptr) {
            // The letter's place in the list gives the power of 1024: K is at 0 and shifts by 10,
            // M by 20, G by 30.
            shift = 10 * static_cast<unsigned>(multiple - multiples + 1);
            digits.pop_back();
        }
    }
    unsigned long long number = 0;
    // The upper bound shrinks with the shift, so the multiplication below cannot lose bits: with G
    // the number may be at most 2^34 - 1. A lone "K" leaves no digits and is refused here. "512M"
    // gives 512 << 20, which is 536870912.
    if (!parseNumber(digits.c_str(), 1, ~0ull >> shift, number)) return false;
    bytes = std::uint64_t{number} << shift;
    return true;
}

// The gamma field holds hundredths in 16 bits. The module truncates what it
// is given, so the host hands it the middle of the hundredth it rounds to.
bool parseGamma(const char* text, float& gamma) {
    // A decimal number: strtod would also take leading spaces, a sign and
    // hexadecimal.
    const bool decimal = std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.';
    // The first character alone does not rule out hexadecimal, as "0x10" starts with a digit. It
    // does rule out the words "inf" and "nan", which strtod would take.
    if (!decimal || std::strpbrk(text, "xX") != nullptr) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // A lone "." gets this far and is caught by `end == text`; "1e999" overflows to infinity and
    // is caught by isfinite.
    if (end == text || *end != '\0' || !std::isfinite(value)) return false;
    const double hundredths = std::round(value * 100);
    // The range is tested after rounding, so 0.004 becomes 0 and is refused, while 655.354 becomes
    // 65535 and is accepted.
    if (hundredths < 1 || hundredths > 65535) return false;
    // For 2.2 the hundredths are 220 and the result is about 2.205. Cutting that to hundredths
    // gives 220 even if the float lies slightly below 2.205; a plain 2.2 could fall just under and
    // be cut to 219.
    gamma = static_cast<float>((hundredths + 0.5) / 100);
    return true;
}

// The words must match exactly, case included; any other text answers false and leaves
// `extraSamples` untouched.
bool parseAlpha(const char* text, std::uint32_t& extraSamples) {
    if (std::strcmp(text, "unspecified") == 0) {
        extraSamples = kExtraSamplesUnspecified;
    } else if (std::strcmp(text, "associated") == 0) {
        extraSamples = kExtraSamplesAssociatedAlpha;
    } else if (std::strcmp(text, "unassociated") == 0) {
        extraSamples = kExtraSamplesUnassociatedAlpha;
    } else {
        return false;
    }
    return true;
}

// The next option, as getopt_long gives it. getopt prints its complaint
// about an option itself, quoting the argument as given: it is caught in
// `complaint` (glibc writes it to whatever stderr is at the time) to be
// printed, escaped, like every other message.
int nextOption(int argc, char** argv, std::string& complaint) {
    // open_memstream keeps the addresses of these two and fills them in when the stream is flushed
    // or closed, so they must outlive it.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* const caught = open_memstream(&text, &size);
    std::FILE* const standardError = stderr;
    // If the memory stream could not be made, getopt prints to the real stderr and `complaint` is
    // left as it was.
    if (caught != nullptr) stderr = caught;
    const int code = getopt_long(argc, argv, "d:j:0rfnvqh", kOptions, nullptr);
    // Put back before anything else can print, and before the stream that stderr pointed to is
    // closed.
    stderr = standardError;
    if (caught != nullptr) {
        // Closing comes first because it brings `text` and `size` up to date. The buffer then
        // belongs to the caller, who has to free it.
        std::fclose(caught);
        complaint.assign(text, size);
        std::free(text);
    }
    return code;
}

}  // namespace

// Answering the status lets a caller print and leave in one return statement.
int usageError(const std::string& message) {
    printError(message);
    std::fputs("Try 'tgawr-save --help'.\n", stderr);
    return kExitUsage;
}

// sysconf answers -1 for a value it cannot tell, and the limit is then 1 GiB. Otherwise the
// product is taken in 64 bits: 4194304 pages of 4096 bytes are 16 GiB, giving a limit of 8 GiB.
std::uint64_t defaultMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

// Expects a gamma as parseGamma makes it. One of about 2.205 comes to 220.5 hundredths, is cut to
// 220 and printed as "2.20"; the padding to two digits keeps 105 from reading "1.5". Multiplying
// as double avoids a float product rounding up to the next hundredth.
std::string storedGamma(float gamma) {
    // The module keeps the hundredths, cut.
    const auto hundredths = static_cast<unsigned>(static_cast<double>(gamma) * 100);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100, hundredths % 100);
    return text;
}

// Values go into `options` as they are read, so after a usage error it may be partly filled. An
// option given twice takes its last value, except --grey and --rgb.
int parseCommandLine(int argc, char** argv, Options& options) {
    bool kindChosen = false;
    bool showHelp = false;
    // getopt says what is wrong with an option in its own words, under the
    // program's name however it was started.
    char name[] = "tgawr-save";
    std::vector<char*> args(argv, argv + argc);  // getopt reorders them
    if (argc > 0) args[0] = name;
    // getopt may rely on the null pointer that ends a real argv, so the copy gets one too. It lies
    // at index argc, outside the arguments.
    args.push_back(nullptr);
    // Nonzero makes getopt word its complaints, which nextOption then catches; with 0 there would
    // be nothing to show the user.
    opterr = 1;
    // getopt's position is a global that outlasts a scan: setting it to 1 starts at the first
    // argument after the program's name.
    optind = 1;
    int code = 0;
    std::string complaint;
    while ((code = nextOption(argc, args.data(), complaint)) != -1) {
        // optarg is null for an option without an argument, and a string cannot be built from
        // null. The cases that use optarg itself belong to options whose argument is required.
        const std::string value = optarg != nullptr ? optarg : "";
        unsigned long long number = 0;
        switch (code) {
            case 'd':
                if (value.empty()) return usageError("--out-dir takes a folder, not an empty name");
                options.outDir = value;
                options.outDirGiven = true;
                break;
            case 'j':
                if (!parseNumber(optarg, 0, 1024, number)) {
                    return usageError("--jobs takes a number from 0 (one a processor) to 1024, not '" + value + "'");
                }
                options.jobs = static_cast<unsigned>(number);
                break;
            case kFilesFrom:
                if (value.empty()) return usageError("--files-from takes a file, or - for standard input");
                options.filesFrom = value;
                break;
            case '0':
                options.nullSeparated = true;
                break;
            case 'r':
                options.recursive = true;
                break;
            case kStamp:
                options.save.stamp = true;
                break;
            case kStampSize:
                if (!parseNumber(optarg, 1, 255, number)) {
                    return usageError("--stamp-size takes a number from 1 to 255, not '" + value + "'");
                }
                options.save.stampSide = static_cast<std::uint32_t>(number);
                break;
            case kGamma:
                if (!parseGamma(optarg, options.save.gamma)) {
                    return usageError("--gamma takes a number from 0.01 to 655.35, not '" + value + "'");
                }
                break;
            case kAlpha:
                if (!parseAlpha(optarg, options.save.alpha)) {
                    return usageError("--alpha takes associated, unassociated or unspecified, not '" + value + "'");
                }
                // Tells an explicit --alpha=unspecified from no --alpha at all, which the value
                // alone might not.
                options.save.alphaGiven = true;
                break;
            case kGrey:
            case kRgb:
                // Refuses a second choice even when it repeats the first, as in --grey --grey.
                if (kindChosen) return usageError("choose one of --grey and --rgb");
                kindChosen = true;
                options.save.kind = code == kGrey ? KindChoice::Grey : KindChoice::TrueColour;
                break;
            case kMaxPixels:
                if (!parseNumber(optarg, 1, ~0ull, number)) {
                    return usageError("--max-pixels takes a number above 0, not '" + value + "'");
                }
                options.limits.maxPixels = number;
                break;
            case kMaxMemory:
                if (!parseSize(optarg, options.maxMemory)) {
                    return usageError("--max-memory takes a size above 0 (bytes, or with K, M or G), not '" + value +
                                      "'");
                }
                break;
            case kNoOrient:
                options.limits.asStored = true;
                break;
            case kNoColourConvert:
                options.colour.convert = false;
                break;
            case 'f':
                options.force = true;
                break;
            case 'n':
                options.noClobber = true;
                break;
            case kModule:
                options.module = value;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'h':
                showHelp = true;
                break;
            case kVersion:
                options.showVersion = true;
                break;
            // getopt_long answers '?' for an unknown or ambiguous option and for a missing
            // argument.
            default:
                while (!complaint.empty() && complaint.back() == '\n') complaint.pop_back();
                // Empty when the complaint could not be caught, in which case getopt has already
                // printed it.
                if (!complaint.empty()) printLine(stderr, complaint);
                std::fputs("Try 'tgawr-save --help'.\n", stderr);
                return kExitUsage;
        }
    }
    // Every option is read first: --version --bogus is a usage error.
    if (showHelp) {
        // Help wins over --version, and comes before the checks on paths, so it works without any
        // input.
        printText(stdout, kUsage);
        return kExitAllConverted;
    }
    // Leaves before the paths are stored or checked: --version needs no INPUT, and `options.paths`
    // is not filled.
    if (options.showVersion) return -1;
    // getopt_long has by now moved the options ahead of the other arguments, so the paths run from
    // optind to argc. Ending at argc leaves out the null pointer added above.
    options.paths.assign(args.begin() + optind, args.begin() + argc);
    if (options.force && options.noClobber) return usageError("choose one of --force and --no-clobber");
    // Tested before the number of paths, so that "-r photos/" is told of the missing folder and
    // not of a missing OUTPUT.
    if (!options.outDirGiven && (options.recursive || !options.filesFrom.empty())) {
        return usageError(std::string(options.recursive ? "--recursive" : "--files-from") +
                          " writes into a folder: give --out-dir DIR");
    }
    if (!options.outDirGiven && options.paths.size() != 2) {
        return usageError("give INPUT and OUTPUT.tga, or --out-dir DIR and the inputs");
    }
    if (options.nullSeparated && options.filesFrom.empty()) return usageError("--null goes with --files-from");
    // A list from --files-from can supply all the inputs, so having no paths is an error just when
    // there is no list either.
    if (options.outDirGiven && options.paths.empty() && options.filesFrom.empty()) {
        return usageError("give at least one INPUT");
    }
    return -1;
}
