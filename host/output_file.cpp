#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ovra/file_stream.h>
#include "temporary_file.h"

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor a name in /proc/PID/fd (where /dev/stdout and /dev/fd/N
// lead) stands for, if it is one of this process's; else -1.
int descriptorNamed(const std::string& path) {
    char folder[PATH_MAX];
    if (realpath(directoryOf(path).c_str(), folder) == nullptr) return -1;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    const std::string where = folder;
    const std::string number = path.substr(path.rfind('/') + 1);
    const bool ours = where.compare(0, own.size(), own) == 0 && where.size() >= 3 &&
                      where.compare(where.size() - 3, 3, "/fd") == 0;
    if (!ours || number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::atoi(number.c_str());
}

// Whether the kernel's protected_symlinks rule forbids following this link:
// in a sticky, world-writable folder, a link owned by neither this user nor
// the folder's owner, as another user may have planted it there.
bool plantedLink(const std::string& link, const struct stat& info) {
    struct stat folder {};
    if (stat(directoryOf(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && info.st_uid != geteuid() && info.st_uid != folder.st_uid;
}

// The first folder on the way to `path` that is such a planted link, or "".
std::string plantedFolderLink(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat info {};
        if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && plantedLink(folder, info)) return folder;
    }
    return "";
}

// Follows symlinks to the path they end at, which need not exist yet, or to
// the descriptor of this process they name (else `descriptor` is -1).
bool followLinks(const std::string& name, std::string& target, int& descriptor, std::string& error) {
    target = name;
    descriptor = -1;
    for (int depth = 0; depth < 40; ++depth) {
        const std::string planted = plantedFolderLink(target);
        if (!planted.empty()) {
            error = "goes through " + planted + ", a symbolic link of another user in a shared folder; not followed";
            return false;
        }
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (plantedLink(target, info)) {
            error = "is a symbolic link of another user in a shared folder; not followed";
            return false;
        }
        if ((descriptor = descriptorNamed(target)) >= 0) return true;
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

// A descriptor's key: its file's when that is a regular file, which it
// could overwrite.
std::string descriptorKey(int descriptor) {
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) return deviceAndInode(info);
    return "descriptor " + std::to_string(descriptor);
}

// The file's name once its folder is resolved.
std::string resolvedName(const std::string& path) {
    char folder[PATH_MAX];
    if (realpath(directoryOf(path).c_str(), folder) == nullptr) return path;
    return std::string(folder) + "/" + path.substr(path.rfind('/') + 1);
}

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

// Opens what is at `path` only if it is the regular file `found` describes,
// not following a link nor waiting on a FIFO; -1 otherwise.
int openFound(const std::string& path, const FileState& found) {
    if (!S_ISREG(found.mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_dev == found.device && info.st_ino == found.inode) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether the file holds a TGA file already, by its footer or a plausible
// header, or nothing at all: what may be replaced without --force.
bool replaceableWithoutForce(const std::string& path, const FileState& found) {
    const int fd = openFound(path, found);
    if (fd < 0) return false;
    std::uint8_t header[18] = {};
    std::uint8_t footer[18] = {};
    const ssize_t got = pread(fd, header, sizeof header, 0);
    const bool tga = got == 0 || (got == sizeof header && plausibleTgaHeader(header)) ||
                     (found.size >= off_t{sizeof footer} &&
                      pread(fd, footer, sizeof footer, found.size - off_t{sizeof footer}) == off_t{sizeof footer} &&
                      std::memcmp(footer, "TRUEVISION-XFILE.", sizeof footer) == 0);
    ::close(fd);
    return tga;
}

FileState observe(const std::string& path) {
    FileState state;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.mode = info.st_mode;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    return state;
}

bool sameFile(const FileState& a, const FileState& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// The rules applied to what is at `target` now; `meanwhile` says what
// happened during the conversion, or is null at its start.
OutputCheck examine(const std::string& target, const OutputRules& rules, const char* meanwhile) {
    OutputCheck check;
    check.found = observe(target);
    if (!check.found.exists) return check;
    const std::string when = meanwhile != nullptr ? std::string(" (") + meanwhile + ")" : "";
    if (rules.noClobber) {
        check.verdict = OutputVerdict::Skip;
        check.why = meanwhile != nullptr ? meanwhile : "it exists";
    } else if (S_ISDIR(check.found.mode)) {
        check.verdict = OutputVerdict::Refuse;
        check.why = "is a directory" + when;
    } else if (!rules.force && !replaceableWithoutForce(target, check.found)) {
        check.verdict = OutputVerdict::Refuse;
        check.why = "exists and is not a TGA file; --force replaces it" + when;
    } else if (!rules.force && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        // As cp, which cannot open it for writing.
        check.verdict = OutputVerdict::Refuse;
        check.why = "is not writable; --force replaces it" + when;
    }
    return check;
}

// Gives the new file the permissions of the file it replaces and, as far as
// this process may, its owner and group; in place of anything else (nothing,
// a link, a FIFO) 0666 less the umask.
bool takeAttributes(int fd, const FileState& old, mode_t umask) {
    if (!old.exists || !S_ISREG(old.mode)) return fchmod(fd, 0666 & ~umask) == 0;
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return false;
    if ((mine.st_uid != old.owner || mine.st_gid != old.group) && fchown(fd, old.owner, old.group) != 0) {
        // Not the owner, but perhaps the group, as cp -p tries.
        if (fchown(fd, static_cast<uid_t>(-1), old.group) != 0) errno = 0;
    }
    if (fstat(fd, &mine) != 0) return false;
    mode_t mode = old.mode & 07777;
    // Never a set-ID bit for someone the file does not belong to.
    if (mine.st_uid != old.owner) mode &= ~mode_t{S_ISUID};
    if (mine.st_gid != old.group) mode &= ~mode_t{S_ISGID};
    return fchmod(fd, mode) == 0;
}

}  // namespace

bool planOutput(const std::string& name, OutputPlan& plan, std::string& error) {
    plan = OutputPlan{};
    plan.name = name == "-" ? "standard output" : name;
    plan.target = name;
    if (name == "-") {
        plan.descriptor = STDOUT_FILENO;
    } else if (!followLinks(name, plan.target, plan.descriptor, error)) {
        return false;
    }
    if (plan.descriptor >= 0) {
        // Written where the descriptor stands, never replaced: a file the
        // shell opened for it keeps its inode, its links and its mode.
        plan.key = descriptorKey(plan.descriptor);
        plan.stream = true;
        return true;
    }
    struct stat info {};
    if (stat(plan.target.c_str(), &info) != 0) {
        plan.key = resolvedName(plan.target);  // a new file, perhaps the missing target of a link
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    plan.key = deviceAndInode(info);
    // A pipe or a device is opened by the name given; a file is replaced
    // where it really lies.
    plan.stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
    if (plan.stream) {
        plan.target = name;
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath(plan.target.c_str(), resolved) == nullptr) {
        error = std::string("cannot resolve the name: ") + std::strerror(errno);
        return false;
    }
    plan.target = resolved;
    return true;
}

bool writesStandardOutput(const OutputPlan& plan) {
    return plan.descriptor == STDOUT_FILENO || plan.key == descriptorKey(STDOUT_FILENO);
}

std::string fileKey(const std::string& path) {
    if (path == "-") return descriptorKey(STDIN_FILENO);
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? deviceAndInode(info) : resolvedName(path);
}

bool hasTgaExtension(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tga") == 0;
}

OutputCheck checkOutput(const OutputPlan& plan, const OutputRules& rules) {
    return plan.stream ? OutputCheck{} : examine(plan.target, rules, nullptr);
}

namespace {

// Writes the image through a stream over `file`, which it closes; false with
// `why` when the module, the input or the file failed.
bool writeThrough(TargaModule& module, ImageDecoder& source, const SaveOptions& options, std::FILE* file,
                  const std::string& name, SaveReport& report, bool& inputFailed, std::string& why) {
    ovra::FileStream stream(file, name);
    if (!module.write(source, options, stream, report, inputFailed, why)) {
        // A row the stream did not take: say why.
        if (!inputFailed && stream.failureCode() != 0) why += std::string(": ") + std::strerror(stream.failureCode());
        return false;
    }
    if (!stream.failed()) return true;
    why = std::string("writing failed: ") + std::strerror(stream.failureCode());
    return false;
}

// Renames the finished file into place, applying the rules again to
// whatever appeared or changed there since `found` was seen.
WriteOutcome publish(TemporaryFile& temporary, const OutputPlan& plan, const OutputRules& rules, FileState expected,
                     std::string& said) {
    const auto failed = [&](const std::string& why) {
        said = plan.name + ": " + why;
        return WriteOutcome::Failed;
    };
    // A few rounds, for a file that keeps changing under it.
    for (int round = 0; round < 8; ++round) {
        if (!takeAttributes(temporary.descriptor(), expected, rules.umask)) {
            return failed(std::string("cannot set the file's permissions: ") + std::strerror(errno));
        }
        OutputCheck check;
        if (expected.exists) {
            if (sameFile(observe(plan.target), expected)) {
                if (temporary.replace(plan.target)) return WriteOutcome::Written;
                return failed(std::string("cannot put the file in place: ") + std::strerror(errno));
            }
            check = examine(plan.target, rules, "it changed during the conversion");
        } else {
            if (temporary.publishNew(plan.target)) return WriteOutcome::Written;
            if (errno != EEXIST) return failed(std::string("cannot put the file in place: ") + std::strerror(errno));
            check = examine(plan.target, rules, "it appeared during the conversion");
        }
        if (check.verdict == OutputVerdict::Skip) {
            said = check.why;
            return WriteOutcome::Skipped;
        }
        if (check.verdict == OutputVerdict::Refuse) return failed(check.why);
        expected = check.found;
    }
    return failed("it kept changing during the conversion; left as it is");
}

// A stdio stream on a copy of `descriptor`, so that closing the stream leaves
// the descriptor open; null, with errno set, on failure.
std::FILE* streamOnCopy(int descriptor) {
    const int copy = dup(descriptor);
    std::FILE* stream = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (stream == nullptr && copy >= 0) {
        const int why = errno;
        ::close(copy);
        errno = why;
    }
    return stream;
}

}  // namespace

WriteOutcome writeOutput(TargaModule& module, ImageDecoder& source, const std::string& inputName,
                         const SaveOptions& options, const OutputPlan& plan, const OutputRules& rules,
                         const FileState& found, SaveReport& report, std::string& said) {
    bool inputFailed = false;
    const auto failed = [&](const std::string& why) {
        said = (inputFailed ? inputName : plan.name) + ": " + why;
        return WriteOutcome::Failed;
    };
    std::string why;
    if (plan.stream) {
        std::FILE* out = plan.descriptor >= 0 ? streamOnCopy(plan.descriptor) : std::fopen(plan.target.c_str(), "wb");
        if (out == nullptr) return failed(std::string("cannot open for writing: ") + std::strerror(errno));
        if (!rules.force && isatty(fileno(out))) {
            std::fclose(out);
            return failed("is a terminal; a TGA file is written there only with --force");
        }
        if (writeThrough(module, source, options, out, plan.name, report, inputFailed, why)) return WriteOutcome::Written;
        return failed(why);
    }

    // Beside the target, created afresh, so no other file is ever overwritten
    // on the way; renamed over the target once complete.
    TemporaryFile temporary;
    if (!temporary.create(directoryOf(plan.target), why)) return failed(why);
    std::FILE* file = streamOnCopy(temporary.descriptor());
    if (file == nullptr) return failed(std::string("cannot write the temporary file: ") + std::strerror(errno));
    if (!writeThrough(module, source, options, file, plan.name, report, inputFailed, why)) return failed(why);
    struct stat written {};
    report.bytes = fstat(temporary.descriptor(), &written) == 0 ? static_cast<long long>(written.st_size) : -1;
    return publish(temporary, plan, rules, found, said);
}
