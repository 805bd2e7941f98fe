// Where tgawr-save writes, and how it keeps from destroying what is there.
// A regular file is written to a temporary file in its folder, which is
// opened once, walking the path without following a link another user
// planted, and held open until the end: every later step is relative to
// it. Once complete the file is exchanged with what is at the target after
// checking that this is still what may be replaced, and exchanged back when
// what came out is not; a new file takes a name only if it is still free. A
// symlink's target is the file written; a FIFO, a character device, "-"
// (standard output) or a name for one of the process's descriptors
// (/dev/stdout) is written as a stream, straight.
#ifndef TGAWR_HOST_OUTPUT_FILE_H
#define TGAWR_HOST_OUTPUT_FILE_H

#include <sys/types.h>

#include <ctime>
#include <string>

#include "image_decoder.h"
#include "targa_module.h"
#include "temporary_file.h"

struct OutputPlan {
    std::string name;     // as given, for messages
    std::string target;   // the file written, symlinks followed
    std::string key;      // the same file, however named (device and inode once it exists)
    bool stream = false;  // written straight, without a temporary file
    int descriptor = -1;  // a stream to this descriptor of the process ("-": standard output)
    bool makeFolders = false;  // the folders on its way that do not exist are created
};

// Now, from which on every file the kernel stamps has a later change time,
// and none stamped before has: it stamps by a clock up to a tick or two
// behind, so this waits until that clock has passed it (a few milliseconds).
timespec fileClockNow();

// What may be replaced.
struct OutputRules {
    bool force = false;      // also what is not a TGA file, or not writable
    bool noClobber = false;  // nothing
    mode_t umask = 022;      // taken from the permissions of a new file
    // A run whose outputs are not all known before it starts: nothing changed
    // since `runStart` (another input's output, most likely) is replaced.
    bool keepNewFiles = false;
    timespec runStart{};  // fileClockNow() when the run starts
};

// What lies at an output's place, to tell whether it changed.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

enum class OutputVerdict { Write, Skip, Refuse };

struct OutputCheck {
    OutputVerdict verdict = OutputVerdict::Write;
    FileState found;  // what was there when checked
    std::string why;  // for Skip and Refuse
};

enum class WriteOutcome { Written, Skipped, Failed };

// Where an output named `name` goes. False, with `error`, for a name that
// cannot be written (a directory, say, or a link planted by another user).
bool planOutput(const std::string& name, OutputPlan& plan, std::string& error);

// Whether the output is this process's standard output, by "-" or by name.
bool writesStandardOutput(const OutputPlan& plan);

// The same key for an input, to find an output that would overwrite it.
std::string fileKey(const std::string& path);

// Whether the name ends in .tga, in any case.
bool hasTgaExtension(const std::string& name);

// One planned output from its first look to its publication: its folder's
// descriptor, the temporary file in it, and the rules on what may be
// replaced, applied to what is there at each step.
class OutputFile {
public:
    OutputFile(const OutputPlan& planned, const OutputRules& applied) : plan(planned), rules(applied) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the folder and applies the rules to what is there now.
    OutputCheck check();

    // Writes the image and puts it in place. On failure `said` names the
    // input when it was at fault, the output otherwise; when the output is
    // skipped at the end (a file appeared, --no-clobber), `said` tells why.
    WriteOutcome write(TargaModule& module, ImageDecoder& source, const std::string& inputName,
                       const SaveOptions& options, SaveReport& report, std::string& said);

private:
    OutputCheck examine(const char* meanwhile);
    bool writeStream(TargaModule& module, ImageDecoder& source, const SaveOptions& options, SaveReport& report,
                     bool& inputFailed, std::string& why);
    WriteOutcome publish(std::string& said);
    bool takeFreeName();
    enum class Exchange { Done, Unavailable, Changed, Failed };
    Exchange exchange(std::string& why);

    const OutputPlan& plan;
    const OutputRules& rules;
    std::string base;  // the target's name in its folder
    int folder = -1;
    FileState found;   // what the last look saw
    TemporaryFile temporary;  // after the folder: removed before it closes
};

#endif
