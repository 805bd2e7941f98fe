#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_stream.h"

namespace {

// Follows symlinks to the path they end at, which need not exist yet.
bool followLinks(const std::string& name, std::string& target, std::string& error) {
    target = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) {
            error = std::string("cannot follow the link: ") + std::strerror(errno);
            return false;
        }
        const std::string to(link, static_cast<std::size_t>(length));
        const std::size_t slash = target.rfind('/');
        target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
    }
    error = "too many levels of symbolic links";
    return false;
}

std::string deviceAndInode(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file's name once its folder is resolved.
std::string resolvedName(const std::string& path) {
    char folder[PATH_MAX];
    if (realpath(directoryOf(path).c_str(), folder) == nullptr) return path;
    return std::string(folder) + "/" + path.substr(path.rfind('/') + 1);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool plausibleTgaHeader(const std::uint8_t h[18]) {
    const unsigned colourMapType = h[1], imageType = h[2], entryBits = h[7], depth = h[16];
    const unsigned width = unsigned{h[12]} | unsigned{h[13]} << 8;
    const unsigned height = unsigned{h[14]} | unsigned{h[15]} << 8;
    const bool type = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                      imageType == 11;
    const bool map = colourMapType == 0 || (colourMapType == 1 && (entryBits == 15 || entryBits == 16 ||
                                                                   entryBits == 24 || entryBits == 32));
    const bool pixels = (depth >= 1 && depth <= 8) || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return type && map && pixels && width != 0 && height != 0 && (h[17] & 0xC0) == 0;
}

}  // namespace

bool planOutput(const std::string& name, OutputPlan& plan, std::string& error) {
    plan = OutputPlan{};
    plan.name = name == "-" ? "standard output" : name;
    plan.target = name;
    if (name == "-") {
        plan.key = "standard output";
        plan.stream = true;
        return true;
    }
    struct stat info {};
    plan.exists = stat(name.c_str(), &info) == 0;  // through any links
    if (plan.exists && S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (plan.exists) {
        plan.key = deviceAndInode(info);
        // A pipe or a device is opened by the name given (which may be a
        // link like /dev/stdout whose target is no path); a file is replaced
        // where it really lies.
        plan.stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
        if (!plan.stream) {
            char resolved[PATH_MAX];
            if (realpath(name.c_str(), resolved) == nullptr) {
                error = std::string("cannot resolve the name: ") + std::strerror(errno);
                return false;
            }
            plan.target = resolved;
        }
        return true;
    }
    // A new file, perhaps the missing target of a link.
    if (!followLinks(name, plan.target, error)) return false;
    plan.key = resolvedName(plan.target);
    return true;
}

bool writesStandardOutput(const OutputPlan& plan) {
    struct stat info {};
    return plan.target == "-" || (fstat(STDOUT_FILENO, &info) == 0 && plan.key == deviceAndInode(info));
}

std::string fileKey(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? deviceAndInode(info) : resolvedName(path);
}

bool hasTgaExtension(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tga") == 0;
}

bool replaceableWithoutForce(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::uint8_t header[18] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file.get());
    if (got == 0) return true;  // empty: nothing to lose
    if (got == sizeof header && plausibleTgaHeader(header)) return true;
    std::uint8_t footer[18] = {};
    return fseeko(file.get(), -static_cast<off_t>(sizeof footer), SEEK_END) == 0 &&
           std::fread(footer, 1, sizeof footer, file.get()) == sizeof footer &&
           std::memcmp(footer, "TRUEVISION-XFILE.", sizeof footer) == 0;
}

namespace {

// Writes the image through a stream over `file`, which it closes; false with
// `why` when the module, the input or the file failed.
bool writeThrough(TargaModule& module, ImageDecoder& source, const SaveOptions& options, std::FILE* file,
                  const std::string& name, SaveReport& report, bool& inputFailed, std::string& why) {
    FileStream stream(file, name);
    if (!module.write(source, options, stream, report, inputFailed, why)) {
        // A row the stream did not take: say why.
        if (!inputFailed && stream.failureCode() != 0) why += std::string(": ") + std::strerror(stream.failureCode());
        return false;
    }
    if (!stream.failed()) return true;
    why = std::string("writing failed: ") + std::strerror(stream.failureCode());
    return false;
}

}  // namespace

bool writeOutput(TargaModule& module, ImageDecoder& source, const std::string& inputName, const SaveOptions& options,
                 const OutputPlan& plan, SaveReport& report, std::string& error) {
    bool inputFailed = false;
    const auto failed = [&](const std::string& why) {
        error = (inputFailed ? inputName : plan.name) + ": " + why;
        return false;
    };
    std::string why;
    if (plan.stream) {
        // Standard output is duplicated, so closing the stream leaves it open.
        std::FILE* out = plan.target == "-" ? fdopen(dup(STDOUT_FILENO), "wb") : std::fopen(plan.target.c_str(), "wb");
        if (out == nullptr) return failed(std::string("cannot open for writing: ") + std::strerror(errno));
        return writeThrough(module, source, options, out, plan.name, report, inputFailed, why) || failed(why);
    }

    // Beside the target, created afresh, so no other file is ever overwritten
    // on the way; renamed over the target once complete.
    const std::string partial = plan.target + ".partial";
    const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        if (errno == EEXIST) return failed("a file " + partial + " is in the way; remove it to write here");
        return failed(std::string("cannot create the file: ") + std::strerror(errno));
    }
    std::FILE* file = fdopen(descriptor, "wb");
    bool written = file != nullptr && writeThrough(module, source, options, file, plan.name, report, inputFailed, why);
    if (file == nullptr) {
        why = std::string("cannot create the file: ") + std::strerror(errno);
        ::close(descriptor);
    }
    if (written && std::rename(partial.c_str(), plan.target.c_str()) != 0) {
        written = false;
        why = std::string("cannot put the file in place: ") + std::strerror(errno);
    }
    if (!written) {
        std::remove(partial.c_str());
        return failed(why);
    }
    struct stat info {};
    report.bytes = stat(plan.target.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    return true;
}
