// tgawr-save: saves images as Targa files through the Targa module, loaded
// at run time the way an image host loads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "input_file.h"
#include "interrupts.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "targa_module.h"
#include "temporary_file.h"

namespace {

constexpr const char kModuleFileName[] = "tgawr.so";

// The folder this program lies in, with its final slash.
std::string programFolder() {
    std::vector<char> self(4096);
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return "./";
    const std::string path(self.data(), static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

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

std::string outputPathFor(const std::string& input, const std::string& outDir) {
    std::string name = input.substr(input.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return outDir + (outDir.back() == '/' ? "" : "/") + name + ".tga";
}

struct Job {
    std::string input;
    std::string inputName;  // for messages
    long long inputBytes = -1;  // its size, where it has one
    OutputPlan output;
    std::string planError;  // the output cannot be written
};

enum class Outcome { Converted, Failed, Skipped };

struct Result {
    Outcome outcome = Outcome::Failed;
    std::string message;  // a line for standard output (or, while writing it, standard error)
    std::string error;    // a line for standard error
    std::string warning;  // a line for standard error, of a file converted
    long long bytes = 0;
};

std::string describe(const SaveReport& report, const SaveOptions& options) {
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
    return details;
}

Result convert(TargaModule& module, const Options& options, const OutputRules& rules, const Job& job,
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
    if (!job.planError.empty()) return failed(job.output.name + ": " + job.planError);
    const OutputCheck check = checkOutput(job.output, rules);
    if (check.verdict == OutputVerdict::Skip) return skipped(check.why, options.verbose);
    if (check.verdict == OutputVerdict::Refuse) return failed(job.output.name + ": " + check.why);
    InputFile input;
    std::string error;
    SaveReport report;
    WriteOutcome written = WriteOutcome::Failed;
    try {
        if (!input.open(job.input, options.limits, !options.upright, error)) {
            return failed(job.inputName + ": " + error);
        }
        written = writeOutput(module, input.decoder(), job.inputName, save, job.output, rules, check.found, report, error);
    } catch (const ImageMemoryShortage& shortage) {
        return failed(job.inputName + ": " + notEnoughMemory(shortage.width, shortage.height));
    } catch (const std::bad_alloc&) {
        // The memory the image needs beyond its pixels: a row, the file's bytes.
        if (!input.isOpen()) return failed(job.inputName + ": not enough memory to decode the image");
        const ImageDescription& image = input.decoder().description();
        return failed(job.inputName + ": " + notEnoughMemory(image.width, image.height));
    }
    if (written == WriteOutcome::Failed) return failed(error);
    // Something came in its place during the conversion: always said.
    if (written == WriteOutcome::Skipped) return skipped(error, true);
    result.outcome = Outcome::Converted;
    result.bytes = report.bytes;
    if (!options.quiet && !input.decoder().warning().empty()) {
        result.warning = job.inputName + ": warning: " + input.decoder().warning();
    }
    const std::string size = report.bytes >= 0 ? ": " + std::to_string(report.bytes) + " bytes" : "";
    if (options.quiet) return result;
    const std::string details = options.verbose ? " (" + describe(report, save) + ")" : "";
    result.message = "wrote " + job.output.name + details + size;
    return result;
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
    // Once for the batch, rather than once an input.
    if (options.outDirGiven) {
        struct stat info {};
        const int why = stat(options.outDir.c_str(), &info) != 0 ? errno
                        : !S_ISDIR(info.st_mode)                 ? ENOTDIR
                        : faccessat(AT_FDCWD, options.outDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ? errno
                                                                                                     : 0;
        if (why != 0) {
            printError("cannot write into " + options.outDir + ": " + std::strerror(why));
            return kExitSomeFailed;
        }
    }
    return -1;
}

int run(int argc, char** argv) {
    Options options;
    if (const int status = parseCommandLine(argc, argv, options); status >= 0) return status;
    std::vector<Job> jobs;
    if (!options.showVersion) {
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
    long long inputBytes = 0;
    for (const Job& job : jobs) inputBytes = job.inputBytes >= 0 && inputBytes >= 0 ? inputBytes + job.inputBytes : -1;
    Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, jobs.size(), inputBytes);
    SaveOptions save = options.save;
    if (jobs.size() == 1) save.rowWritten = [&](std::uint32_t rows, std::uint32_t height) { progress.rows(rows, height); };

    // One budget for every job, so that running several at once does not
    // multiply what each may hold.
    MemoryBudget budget(options.maxMemory != 0 ? options.maxMemory : defaultMemoryLimit());
    options.limits.budget = &budget;
    save.budget = &budget;

    const unsigned processors = std::thread::hardware_concurrency();
    const unsigned threads = options.jobs != 0 ? options.jobs : processors != 0 ? processors : 1;
    std::size_t converted = 0, failed = 0, skipped = 0;
    Batch<Result> batch;
    OutputRules rules;
    rules.force = options.force;
    rules.noClobber = options.noClobber;
    rules.umask = umask(0);
    umask(rules.umask);
    const unsigned workers = options.outDirGiven ? threads : 1;
    reserveTemporaryFiles(workers);
    cleanUpOnInterrupts();
    batch.run = [&](std::size_t i) { return convert(module, options, rules, jobs[i], save); };
    batch.report = [&](std::size_t i, Result& result) {
        progress.clear();
        if (!result.message.empty()) printLine(messages, result.message);
        if (!result.warning.empty()) printError(result.warning);
        if (!result.error.empty()) printError(result.error);
        converted += result.outcome == Outcome::Converted;
        failed += result.outcome == Outcome::Failed;
        skipped += result.outcome == Outcome::Skipped;
        progress.fileDone(jobs[i].inputBytes, result.bytes);
    };
    batch.waiting = [&] { progress.tick(); };
    runBatch(jobs.size(), workers, batch);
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
