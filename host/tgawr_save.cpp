// tgawr-save: saves images as Targa files through the Targa module, loaded
// at run time the way an image host loads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "decoder_modules.h"
#include "input_file.h"
#include "input_list.h"
#include "interrupts.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "targa_module.h"
#include "temporary_file.h"

namespace {

constexpr const char kModuleFileName[] = "tgawr.so";

// The module to load: --module, else $TGAWR_MODULE, else tgawr.so beside
// this program (a build tree), else the installed plug-in directory. False,
// naming every place looked in, when none of the last two exists.
bool findModule(const Options& options, std::string& path, std::string& error) {
    if (!options.module.empty()) {
        path = options.module;
        return true;
    }
    if (const char* fromEnvironment = std::getenv("TGAWR_MODULE"); fromEnvironment != nullptr && *fromEnvironment) {
        path = fromEnvironment;
        return true;
    }
    const std::string folder = programFolder();
    const std::string places[] = {folder + kModuleFileName,
                                  folder + TGAWR_PLUGINS_FROM_BIN + "/" + kModuleFileName};
    for (const std::string& place : places) {
        if (access(place.c_str(), R_OK) == 0) {
            path = place;
            return true;
        }
    }
    error = "no Targa module found: looked for --module, $TGAWR_MODULE, " + places[0] + " and " + places[1];
    return false;
}

// DIR/NAME.tga for the input NAME.EXT, where DIR is the output folder and
// `below` the folders between them ("" or ending in '/').
std::string outputPathFor(const std::string& input, const std::string& outDir, const std::string& below = "") {
    std::string name = input.substr(input.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return outDir + (outDir.back() == '/' ? "" : "/") + below + name + ".tga";
}

struct Job {
    std::string input;
    std::string inputName;  // for messages
    long long inputBytes = -1;  // its size, where it has one
    OutputPlan output;
    std::string planError;  // the output cannot be written
    // A job of a streamed list, planned where it runs: its output's name;
    // empty for a job planned before the run.
    std::string outputName;
    bool onlyImages = false;  // found in a folder: skipped if not an image
    std::string failure;      // a line for standard error: the job fails as it starts
    std::string skip;         // why it is passed over, said under --verbose
};

enum class Outcome { Converted, Failed, Skipped };

struct Result {
    Outcome outcome = Outcome::Failed;
    std::string message;  // a line for standard output (or, while writing it, standard error)
    std::string error;    // a line for standard error
    std::vector<std::string> warnings;  // lines for standard error, said before the others
    long long bytes = 0;
    bool outOfMemory = false;  // even for the lines: said on the main thread
};

std::string describe(const SaveReport& report, const SaveOptions& options, const ColourNote& colour) {
    std::string details = std::string(kindName(report.image.kind)) + ", " + std::to_string(report.image.width) +
                          " x " + std::to_string(report.image.height);
    if (options.stamp) {
        details += ", stamp " + std::to_string(report.stampWidth) + " x " + std::to_string(report.stampHeight);
    }
    if (options.gamma > 0.0f) details += ", gamma " + storedGamma(options.gamma);
    if (report.image.orientation != 1) details += ", orientation " + std::to_string(report.image.orientation);
    if (report.image.kind == PixelKind::Rgba) {
        const char* meanings[] = {"alpha unspecified", "alpha associated", "alpha unassociated"};
        details += std::string(", ") + meanings[report.image.alphaMeaning % 3];
    }
    if (!colour.convertedFrom.empty()) details += ", converted from " + colour.convertedFrom + " to sRGB";
    return details;
}

// What one reading of the input and writing of the output came to.
struct Attempt {
    WriteOutcome outcome = WriteOutcome::Failed;
    SaveReport report;
    ColourNote colour;
    std::string fileWarning;  // the decoder's, of a file written
    std::string said;         // why it failed, or what came in the output's place
};

// Reads the job's input and writes its output once.
Attempt tryConversion(TargaModule& module, const Options& options, const Job& job, const SaveOptions& save,
                      OutputFile& output) {
    Attempt attempt;
    std::string& said = attempt.said;
    InputFile input;
    try {
        std::string error;
        if (!input.open(job.input, options.limits, options.colour, error)) {
            said = job.inputName + ": " + error;
            return attempt;
        }
        attempt.colour = input.colourNote();
        attempt.outcome = output.write(module, input.decoder(), job.inputName, save, attempt.report, said);
        if (attempt.outcome == WriteOutcome::Written) attempt.fileWarning = input.decoder().warning();
    } catch (const ImageMemoryShortage& shortage) {
        said = job.inputName + ": " + notEnoughMemory(shortage.width, shortage.height);
    } catch (const std::bad_alloc&) {
        // The memory the image needs beyond its pixels: a row, the file's bytes.
        if (!input.isOpen()) {
            said = job.inputName + ": not enough memory to decode the image";
        } else {
            const ImageDescription& image = input.decoder().description();
            said = job.inputName + ": " + notEnoughMemory(image.width, image.height);
        }
    }
    return attempt;
}

// Plans a job of a streamed list where it runs, with the checks that need no
// other job. A file found in a folder that is not an image is to be skipped.
void planStreamed(Job& job) {
    struct stat info {};
    if (stat(job.input.c_str(), &info) != 0) {
        // Said as opening it would, before any work on its output.
        job.failure = job.inputName + ": " + std::strerror(errno);
        return;
    }
    if (S_ISREG(info.st_mode)) job.inputBytes = info.st_size;
    if (job.onlyImages) {
        // One that cannot be read fails when it is opened, saying why.
        const int fd = ::open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            std::uint8_t head[kFormatSignatureBytes] = {};
            const ssize_t got = ::read(fd, head, sizeof head);
            ::close(fd);
            std::string error;
            if (got >= 0 && imageFormatOf(head, static_cast<std::size_t>(got), error) == nullptr) {
                job.skip = "not an image";
                return;
            }
        }
    }
    if (planOutput(job.outputName, job.output, job.planError) && job.output.key == fileKey(job.input)) {
        job.planError = "would overwrite the input " + job.inputName;
    }
    job.output.makeFolders = job.onlyImages;
}

Result convert(TargaModule& module, const Options& options, const OutputRules& rules, Job& job,
               const SaveOptions& save) {
    Result result;
    const auto failed = [&](const std::string& line) {
        result.error = line;
        return result;
    };
    const auto skipped = [&](const std::string& why, bool say) {
        result.outcome = Outcome::Skipped;
        if (say && !options.quiet) result.message = "skipped " + job.output.name + ": " + why;
        return result;
    };
    if (!job.outputName.empty() && job.skip.empty()) planStreamed(job);
    if (!job.failure.empty()) return failed(job.failure);
    if (!job.skip.empty()) {
        result.outcome = Outcome::Skipped;
        if (options.verbose && !options.quiet) result.message = "skipped " + job.inputName + ": " + job.skip;
        return result;
    }
    if (!job.planError.empty()) return failed(job.output.name + ": " + job.planError);
    OutputFile output(job.output, rules);
    const OutputCheck check = output.check();
    if (check.verdict == OutputVerdict::Skip) return skipped(check.why, options.verbose);
    if (check.verdict == OutputVerdict::Refuse) return failed(job.output.name + ": " + check.why);
    MemoryBudget& budget = *options.limits.budget;
    budget.refusedNeed();  // forgets another job's
    Attempt attempt = tryConversion(module, options, job, save, output);
    // Refused memory that other jobs of the run held: tried again with the
    // whole need seen so far set aside first, waiting for them to give it
    // back, as a file that can be read again allows.
    for (int again = 0; again < 3 && attempt.outcome == WriteOutcome::Failed && job.inputBytes >= 0; ++again) {
        const std::uint64_t need = budget.refusedNeed();
        if (need == 0 || need > budget.size() || !budget.reserve(need)) break;
        attempt = tryConversion(module, options, job, save, output);
        budget.endReservation();
    }
    if (!options.quiet) {
        for (const std::string* warning : {&attempt.colour.warning, &attempt.fileWarning}) {
            if (!warning->empty()) result.warnings.push_back(job.inputName + ": warning: " + *warning);
        }
    }
    if (attempt.outcome == WriteOutcome::Failed) return failed(attempt.said);
    // Something came in its place during the conversion: always said.
    if (attempt.outcome == WriteOutcome::Skipped) return skipped(attempt.said, true);
    const SaveReport& report = attempt.report;
    result.outcome = Outcome::Converted;
    result.bytes = report.bytes;
    const std::string size = report.bytes >= 0 ? ": " + std::to_string(report.bytes) + " bytes" : "";
    if (options.quiet) return result;
    const std::string details = options.verbose ? " (" + describe(report, save, attempt.colour) + ")" : "";
    result.message = "wrote " + job.output.name + details + size;
    return result;
}

// Whether the output folder exists and can be written into: once for the
// batch, rather than once an input. -1, or the exit status.
int checkOutDir(const Options& options) {
    struct stat info {};
    const int why = stat(options.outDir.c_str(), &info) != 0 ? errno
                    : !S_ISDIR(info.st_mode)                 ? ENOTDIR
                    : faccessat(AT_FDCWD, options.outDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ? errno
                                                                                                 : 0;
    if (why == 0) return -1;
    printError("cannot write into " + options.outDir + ": " + std::strerror(why));
    return kExitSomeFailed;
}

// The jobs of the command line, with every output checked before anything
// is written: no two inputs may give one output, and no output may be an
// input. Answers -1, or the usage error's exit status.
int planJobs(const Options& options, std::vector<Job>& jobs) {
    // INPUT OUTPUT.tga, or --out-dir DIR and the inputs.
    const std::size_t inputs = options.outDirGiven ? options.paths.size() : 1;
    for (std::size_t i = 0; i < inputs; ++i) {
        Job job;
        job.input = options.paths[i];
        job.inputName = job.input == "-" ? "standard input" : job.input;
        struct stat info {};
        if (job.input != "-" && stat(job.input.c_str(), &info) == 0 && S_ISREG(info.st_mode)) job.inputBytes = info.st_size;
        const std::string name = options.outDirGiven ? outputPathFor(job.input, options.outDir) : options.paths[1];
        if (options.outDirGiven && job.input == "-") return usageError("standard input has no name to write under --out-dir");
        planOutput(name, job.output, job.planError);
        if (!options.outDirGiven && !options.force && !job.output.stream && !hasTgaExtension(name)) {
            return usageError("the output " + name + " does not end in .tga; is it a second input? (--force writes it)");
        }
        jobs.push_back(std::move(job));
    }
    std::map<std::string, std::string> outputs;  // output key -> the input that writes it
    std::map<std::string, std::string> inputKeys;  // input key -> input
    for (const Job& job : jobs) inputKeys.emplace(fileKey(job.input), job.inputName);
    for (const Job& job : jobs) {
        if (!job.planError.empty()) continue;  // that job fails alone, and has no key
        if (writesStandardOutput(job.output) && standardOutputWasClosed()) {
            // As cat says it, rather than write to the /dev/null put there.
            printError("standard output is closed");
            return kExitSomeFailed;
        }
        const auto input = inputKeys.find(job.output.key);
        if (input != inputKeys.end() && writesStandardOutput(job.output)) {
            // Standard output opened on an input, as cat refuses it.
            printError(input->second + ": input file is output file");
            return kExitSomeFailed;
        }
        if (input != inputKeys.end()) return usageError(job.output.name + " would overwrite the input " + input->second);
        if (job.output.descriptor >= 0) continue;
        const auto [first, fresh] = outputs.emplace(job.output.key, job.input);
        if (!fresh) {
            return usageError(first->second + " and " + job.input + " would both be written to " + job.output.name);
        }
    }
    return options.outDirGiven ? checkOutDir(options) : -1;
}

// The (device, inode) of the output folder and of every folder above it.
std::set<std::pair<dev_t, ino_t>> foldersHolding(const std::string& folder) {
    std::set<std::pair<dev_t, ino_t>> found;
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return found;
    for (std::string path = resolved;; path.resize(std::max<std::size_t>(path.rfind('/'), 1))) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) found.emplace(info.st_dev, info.st_ino);
        if (path == "/") return found;
    }
}

// The jobs of a streamed run, one at a time, none planned before it runs:
// the command line's inputs, then those of --files-from; with --recursive,
// a folder among them stands for every file below it, written to the same
// path below --out-dir.
class StreamedJobs {
public:
    explicit StreamedJobs(const Options& given) : options(given), outDirAndAbove(foldersHolding(given.outDir)) {}

    // Why the input folder cannot be walked into --out-dir, or "".
    std::string refusedFolder(const std::string& folder) const {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || outDirAndAbove.count({info.st_dev, info.st_ino}) == 0) return "";
        return "the output folder " + options.outDir + " lies inside the input folder " + folder +
               "; choose one outside it";
    }

    bool next(Job& job) {
        job = Job{};
        for (;;) {
            if (tree) {
                FolderTree::Entry entry;
                if (tree->next(entry)) return fromTree(entry, job);
                tree.reset();
            }
            std::string name;
            if (argument < options.paths.size()) {
                name = options.paths[argument++];
            } else if (!nextListed(name, job)) {
                return !job.failure.empty();
            }
            struct stat info {};
            if (options.recursive && stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                job.failure = refusedFolder(name);
                if (!job.failure.empty()) return true;
                while (name.size() > 1 && name.back() == '/') name.pop_back();
                root = name;
                tree.emplace(root);
                continue;
            }
            job.input = job.inputName = name;
            job.outputName = outputPathFor(name, options.outDir);
            if (name == "-") job.failure = "standard input has no name to write under --out-dir";
            return true;
        }
    }

private:
    bool nextListed(std::string& name, Job& job) {
        if (listDone || options.filesFrom.empty()) return false;
        std::string error;
        if (!listOpen && !(listOpen = list.open(options.filesFrom, options.nullSeparated ? '\0' : '\n', error))) {
            job.failure = listName() + ": cannot open the list: " + error;
        } else if (list.next(name, error)) {
            return true;
        } else if (!error.empty()) {
            job.failure = listName() + ": cannot read the list: " + error;
        }
        listDone = true;
        return false;
    }

    std::string listName() const { return options.filesFrom == "-" ? "standard input" : options.filesFrom; }

    bool fromTree(const FolderTree::Entry& entry, Job& job) const {
        const std::string path = (root == "/" ? "" : root) + "/" + entry.relative;
        job.input = job.inputName = path;
        if (entry.kind == FolderTree::Kind::Unreadable) {
            job.failure = path + ": cannot read the folder: " + entry.error;
        } else if (entry.kind == FolderTree::Kind::FolderLink) {
            job.skip = "a link to a folder, not followed";
        } else {
            const std::size_t slash = entry.relative.rfind('/');
            const std::string below = slash == std::string::npos ? "" : entry.relative.substr(0, slash + 1);
            job.outputName = outputPathFor(path, options.outDir, below);
            job.onlyImages = true;
        }
        return true;
    }

    const Options& options;
    const std::set<std::pair<dev_t, ino_t>> outDirAndAbove;
    std::size_t argument = 0;
    NameList list;
    bool listOpen = false;
    bool listDone = false;
    std::optional<FolderTree> tree;
    std::string root;  // of the tree being walked
};

int run(int argc, char** argv) {
    Options options;
    if (const int status = parseCommandLine(argc, argv, options); status >= 0) return status;
    // A long list or a tree is not held whole: its jobs are planned as they
    // run, each output checked alone.
    const bool streamed = options.recursive || !options.filesFrom.empty();
    std::vector<Job> jobs;
    std::optional<StreamedJobs> stream;
    if (streamed) {
        stream.emplace(options);
        for (const std::string& path : options.paths) {
            if (path == "-") return usageError("standard input has no name to write under --out-dir");
            if (options.recursive) {
                if (const std::string refused = stream->refusedFolder(path); !refused.empty()) return usageError(refused);
            }
        }
        if (const int status = checkOutDir(options); status >= 0) return status;
    } else if (!options.showVersion) {
        if (const int status = planJobs(options, jobs); status >= 0) return status;
    }
    TargaModule module;
    std::string modulePath;
    std::string error;
    if (!findModule(options, modulePath, error) || !module.load(modulePath, error)) {
        if (options.showVersion) printLine(stdout, "tgawr-save " TGAWR_VERSION);
        printError(error);
        return kExitSomeFailed;
    }
    if (options.showVersion) {
        printLine(stdout, "tgawr-save " TGAWR_VERSION);
        printLine(stdout, "module " + modulePath + ": " + module.identity());
        return kExitAllConverted;
    }

    // While a TGA file goes to standard output, every message goes to
    // standard error.
    bool toStandardOutput = false;
    for (const Job& job : jobs) toStandardOutput = toStandardOutput || writesStandardOutput(job.output);
    std::FILE* messages = toStandardOutput ? stderr : stdout;
    long long inputBytes = streamed ? -1 : 0;
    for (const Job& job : jobs) inputBytes = job.inputBytes >= 0 && inputBytes >= 0 ? inputBytes + job.inputBytes : -1;
    Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, jobs.size(), inputBytes);
    SaveOptions save = options.save;
    if (!streamed && jobs.size() == 1) save.rowWritten = [&](std::uint32_t rows, std::uint32_t height) { progress.rows(rows, height); };

    // One budget for every job, so that running several at once does not
    // multiply what each may hold.
    MemoryBudget budget(options.maxMemory != 0 ? options.maxMemory : defaultMemoryLimit());
    options.limits.budget = &budget;
    save.budget = &budget;

    const unsigned processors = std::thread::hardware_concurrency();
    const unsigned threads = options.jobs != 0 ? options.jobs : processors != 0 ? processors : 1;
    std::size_t converted = 0, failed = 0, skipped = 0;
    Batch<Job, Result> batch;
    OutputRules rules;
    rules.force = options.force;
    rules.noClobber = options.noClobber;
    rules.umask = umask(0);
    umask(rules.umask);
    rules.keepNewFiles = streamed;
    if (streamed) rules.runStart = fileClockNow();
    // A list read as it goes counts as many jobs.
    const std::size_t jobCount = streamed ? std::numeric_limits<std::size_t>::max() : std::max<std::size_t>(jobs.size(), 1);
    const unsigned workers = options.outDirGiven ? static_cast<unsigned>(std::min<std::size_t>(threads, jobCount)) : 1;
    // A batch keeps the processors busy; a single image converts its
    // colours on the idle ones while it is decoded.
    ColourTransforms colourTransforms;
    options.colour.transforms = &colourTransforms;
    options.colour.threads = workers > 1 ? 0 : processors > 1 ? processors - 1 : 0;
    // A decoder that runs threads of its own shares the processors with the
    // jobs running beside it.
    options.limits.threads = std::max(1u, threads / workers);
    reserveTemporaryFiles(workers);
    cleanUpOnInterrupts();
    std::size_t nextJob = 0;
    batch.next = [&](Job& job) {
        if (stream) return stream->next(job);
        if (nextJob == jobs.size()) return false;
        job = std::move(jobs[nextJob++]);
        return true;
    };
    batch.run = [&](Job& job) {
        try {
            return convert(module, options, rules, job, save);
        } catch (const std::bad_alloc&) {
            // Out of memory beyond the decoding: the job fails alone.
            Result result;
            result.outOfMemory = true;
            return result;
        }
    };
    batch.report = [&](Job& job, Result& result) {
        progress.clear();
        try {
            if (result.outOfMemory) result.error = job.inputName + ": not enough memory";
            for (const std::string& warning : result.warnings) printError(warning);
            if (!result.message.empty()) printLine(messages, result.message);
            if (!result.error.empty()) printError(result.error);
        } catch (const std::bad_alloc&) {
            std::fputs("tgawr-save: not enough memory to say what became of a file\n", stderr);
        }
        converted += result.outcome == Outcome::Converted;
        failed += result.outcome == Outcome::Failed;
        skipped += result.outcome == Outcome::Skipped;
        progress.fileDone(job.inputBytes, result.bytes);
    };
    batch.waiting = [&] {
        progress.memoryWaits(budget.waiting());
        progress.tick();
    };
    batch.fewerThreads = [&](unsigned started, unsigned wanted, const std::system_error& refused) {
        progress.clear();
        printError("could start only " + std::to_string(started) + " of " + std::to_string(wanted) +
                   " threads (" + refused.code().message() + "); going on with " +
                   (started != 0 ? std::to_string(started) : std::string("one")));
    };
    runBatch(workers, batch);
    progress.clear();
    if (options.outDirGiven && !options.quiet) {
        printLine(messages, "converted " + std::to_string(converted) + ", failed " + std::to_string(failed) +
                                ", skipped " + std::to_string(skipped));
    }
    return failed == 0 ? kExitAllConverted : kExitSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
    openStandardStreams();
    const int status = run(argc, argv);
    // A message that did not reach its file is a failure, as for ls > /dev/full.
    if (!closeStandardStreams() && status == kExitAllConverted) return kExitSomeFailed;
    return status;
}
