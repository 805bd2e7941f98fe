// tgawr-save: saves images as Targa files through the Targa module, loaded
// at run time the way an image host loads it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "input_file.h"
#include "interrupts.h"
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
    OutputPlan output;
    std::string planError;  // the output cannot be written
};

enum class Outcome { Converted, Failed, Skipped };

struct Result {
    Outcome outcome = Outcome::Failed;
    std::string message;  // a line for standard output (or, while writing it, standard error)
    std::string error;    // a line for standard error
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
    if (!input.open(job.input, options.limits, error)) return failed(job.input + ": " + error);
    SaveReport report;
    const WriteOutcome written =
        writeOutput(module, input.decoder(), job.input, save, job.output, rules, check.found, report, error);
    if (written == WriteOutcome::Failed) return failed(error);
    // Something came in its place during the conversion: always said.
    if (written == WriteOutcome::Skipped) return skipped(error, true);
    result.outcome = Outcome::Converted;
    result.bytes = report.bytes;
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
    for (const Job& job : jobs) inputKeys.emplace(fileKey(job.input), job.input);
    for (const Job& job : jobs) {
        const auto input = inputKeys.find(job.output.key);
        if (input != inputKeys.end() && writesStandardOutput(job.output)) {
            // Standard output opened on an input, as cat refuses it.
            std::fprintf(stderr, "tgawr-save: %s: input file is output file\n", input->second.c_str());
            return kExitSomeFailed;
        }
        if (input != inputKeys.end()) return usageError(job.output.name + " would overwrite the input " + input->second);
        if (job.output.descriptor >= 0) continue;
        const auto [first, fresh] = outputs.emplace(job.output.key, job.input);
        if (!fresh) {
            return usageError(first->second + " and " + job.input + " would both be written to " + job.output.name);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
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
        if (options.showVersion) std::printf("tgawr-save %s\n", TGAWR_VERSION);
        std::fprintf(stderr, "tgawr-save: %s\n", error.c_str());
        return kExitSomeFailed;
    }
    if (options.showVersion) {
        std::printf("tgawr-save %s\nmodule %s: %s\n", TGAWR_VERSION, modulePath.c_str(), module.identity().c_str());
        return kExitAllConverted;
    }

    // While a TGA file goes to standard output, every message goes to
    // standard error.
    bool toStandardOutput = false;
    for (const Job& job : jobs) toStandardOutput = toStandardOutput || writesStandardOutput(job.output);
    std::FILE* messages = toStandardOutput ? stderr : stdout;
    Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, jobs.size());
    SaveOptions save = options.save;
    if (jobs.size() == 1) save.rowWritten = [&](std::uint32_t rows, std::uint32_t height) { progress.rows(rows, height); };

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
    batch.report = [&](std::size_t, Result& result) {
        progress.clear();
        if (!result.message.empty()) std::fprintf(messages, "%s\n", result.message.c_str());
        if (!result.error.empty()) std::fprintf(stderr, "tgawr-save: %s\n", result.error.c_str());
        std::fflush(messages);
        converted += result.outcome == Outcome::Converted;
        failed += result.outcome == Outcome::Failed;
        skipped += result.outcome == Outcome::Skipped;
        progress.fileDone(result.bytes);
    };
    batch.waiting = [&] { progress.tick(); };
    runBatch(jobs.size(), workers, batch);
    progress.clear();
    if (options.outDirGiven && !options.quiet) {
        std::fprintf(messages, "converted %zu, failed %zu, skipped %zu\n", converted, failed, skipped);
    }
    return failed == 0 ? kExitAllConverted : kExitSomeFailed;
}
