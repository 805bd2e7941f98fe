// Where tgawr-save writes, and how it keeps from destroying what is there.
// A regular file is written beside its target and renamed over it once
// complete; a symlink's target is the file written; a FIFO, a character
// device or "-" (standard output) is written as a stream, straight.
#ifndef TGAWR_HOST_OUTPUT_FILE_H
#define TGAWR_HOST_OUTPUT_FILE_H

#include <string>

#include "image_decoder.h"
#include "targa_module.h"

struct OutputPlan {
    std::string name;     // as given, for messages
    std::string target;   // the file written, symlinks followed
    std::string key;      // the same file, however named (device and inode once it exists)
    bool stream = false;  // written straight, without a temporary file
    bool exists = false;
};

// Where an output named `name` goes. False, with `error`, for a name that
// cannot be written (a directory, say).
bool planOutput(const std::string& name, OutputPlan& plan, std::string& error);

// Whether the output is this process's standard output, by "-" or by name.
bool writesStandardOutput(const OutputPlan& plan);

// The same key for an input, to find an output that would overwrite it.
std::string fileKey(const std::string& path);

// Whether the name ends in .tga, in any case.
bool hasTgaExtension(const std::string& name);

// Whether the file holds a TGA file already, by its footer or a plausible
// header, or nothing at all: what may be replaced without --force.
bool replaceableWithoutForce(const std::string& path);

// Writes the image to the planned output. On failure answers false with
// `error` naming the input when it was at fault, the output otherwise.
bool writeOutput(TargaModule& module, ImageDecoder& source, const std::string& inputName, const SaveOptions& options,
                 const OutputPlan& plan, SaveReport& report, std::string& error);

#endif
