// tgawr-save's command line: GNU-style options through getopt_long.
#ifndef TGAWR_HOST_COMMAND_LINE_H
#define TGAWR_HOST_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "colour_decoder.h"
#include "image_decoder.h"
#include "targa_module.h"

// Exit statuses.
constexpr int kExitAllConverted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string module;        // empty: TGAWR_MODULE, beside the program, or installed
    std::string outDir;        // empty: one INPUT and one OUTPUT
    bool outDirGiven = false;
    std::string filesFrom;     // a list of inputs ("-": standard input), or empty
    bool nullSeparated = false;  // the list's names each end in NUL, not a newline
    bool recursive = false;    // an INPUT folder stands for every file below it
    SaveOptions save;
    DecodeLimits limits;       // its budget set by the caller, of maxMemory bytes
    std::uint64_t maxMemory = 0;  // 0: half the machine's memory
    ColourOptions colour;      // its threads and transforms set by the caller
    bool force = false;        // replace what is not a TGA file, take any output name
    bool noClobber = false;    // replace nothing
    unsigned jobs = 0;         // 0: one a processor
    bool verbose = false;
    bool quiet = false;
    bool showVersion = false;  // print the program's version and the module's identity
    std::vector<std::string> paths;
};

// Reads the options into `options`. Answers -1 when the program is to go
// on, else the status to exit with (having printed help, the version or a
// usage error).
int parseCommandLine(int argc, char** argv, Options& options);

// Prints a usage error and answers its exit status.
int usageError(const std::string& message);

// The memory a run holds at most unless --max-memory says: half the
// machine's.
std::uint64_t defaultMemoryLimit();

// The gamma the file will hold, to two decimals, for saying so.
std::string storedGamma(float gamma);

#endif
