#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// Whether the kernel's protected_symlinks rule forbids following a link:
// in a sticky, world-writable folder, a link owned by neither this user nor
// the folder's owner, as another user may have planted it there.
bool plantedIn(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

bool plantedLink(const std::string& link, const struct stat& info) {
    struct stat folder {};
    return stat(directoryOf(link).c_str(), &folder) == 0 && plantedIn(folder, info);
}

std::string goesThroughPlanted(const std::string& folder) {
    return "goes through " + folder + ", a symbolic link of another user in a shared folder; not followed";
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
            error = goesThroughPlanted(planted);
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

// What is at `name` in `folder`, the link itself if it is one. `error` is
// 0, or why it could not be looked at (no such file is not an error).
FileState observe(int folder, const char* name, int& error) {
    FileState state;
    struct stat info {};
    error = 0;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) error = errno;
        return state;
    }
    state.exists = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    state.mode = info.st_mode;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    return state;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool sameFile(const FileState& a, const FileState& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

enum class Content { Tga, Other, Changed, Unreadable };

// Whether the file `found` describes holds a TGA file already, by its footer
// or a plausible header, or nothing at all: what may be replaced without
// --force. Opened without following a link nor waiting on a FIFO; Changed
// when another file is there now, Unreadable with `error` when it cannot be
// read.
Content contentOf(int folder, const char* name, const FileState& found, int& error) {
    if (!S_ISREG(found.mode)) return Content::Other;
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT || errno == ELOOP ? Content::Changed : Content::Unreadable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_dev != found.device || info.st_ino != found.inode) {
        ::close(fd);
        return Content::Changed;
    }
    std::uint8_t header[18] = {};
    std::uint8_t footer[18] = {};
    const ssize_t got = pread(fd, header, sizeof header, 0);
    const ssize_t tail = info.st_size >= off_t{sizeof footer}
                             ? pread(fd, footer, sizeof footer, info.st_size - off_t{sizeof footer})
                             : 0;
    error = errno;
    ::close(fd);
    if (got < 0 || tail < 0) return Content::Unreadable;
    const bool tga = got == 0 || (got == sizeof header && plausibleTgaHeader(header)) ||
                     (tail == sizeof footer && std::memcmp(footer, "TRUEVISION-XFILE.", sizeof footer) == 0);
    return tga ? Content::Tga : Content::Other;
}

std::string folderError(int error) {
    return std::string("cannot create or replace it: its folder cannot be opened: ") + std::strerror(error);
}

// The folder `path` lies in, opened by walking its path one name at a time
// without following a link, so that no folder can be swapped in on the way
// after this; a link is followed by hand unless another user planted it in
// a shared folder. With `create`, a folder missing on the way is made. -1
// with `error` when it cannot be opened.
int openFolderOf(const std::string& path, bool create, std::string& error) {
    std::string rest = directoryOf(path);
    std::string walked = rest[0] == '/' ? "" : ".";
    int fd = ::open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int links = 0; fd >= 0 && !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        const std::string here = walked + "/" + name;
        struct stat info {};
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            struct stat folder {};
            if (fstat(fd, &folder) == 0 && plantedIn(folder, info)) {
                error = goesThroughPlanted(here);
                ::close(fd);
                return -1;
            }
            char link[PATH_MAX];
            const ssize_t length = readlinkat(fd, name.c_str(), link, sizeof link - 1);
            if (length <= 0 || ++links > 40) {
                error = folderError(length <= 0 ? errno : ELOOP);
                ::close(fd);
                return -1;
            }
            const std::string to(link, static_cast<std::size_t>(length));
            rest = rest.empty() ? to : to + "/" + rest;
            if (to[0] == '/') {
                ::close(fd);
                fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                walked = "";
            }
            continue;
        }
        int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create && (mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST)) {
            next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(fd);
        fd = next;
        walked = here;
    }
    if (fd < 0) error = folderError(errno);
    return fd;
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

bool sameAttributes(const FileState& a, const FileState& b) {
    return a.exists == b.exists && (a.mode & 07777) == (b.mode & 07777) && a.owner == b.owner && a.group == b.group;
}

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

// A stdio stream on a copy of `descriptor`, so that closing the stream leaves
// the descriptor open; null, with errno set, on failure. Neither is handed
// to a program this one might start.
std::FILE* streamOnCopy(int descriptor) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (stream == nullptr && copy >= 0) {
        const int why = errno;
        ::close(copy);
        errno = why;
    }
    return stream;
}

}  // namespace

timespec fileClockNow() {
    timespec start {}, stamped {};
    clock_gettime(CLOCK_REALTIME, &start);
    for (;;) {
        clock_gettime(CLOCK_REALTIME_COARSE, &stamped);
        if (earlier(start, stamped)) return start;
        const timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
    }
}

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

OutputFile::~OutputFile() {
    temporary.remove();  // while its folder is open
    if (folder >= 0) ::close(folder);
}

// The rules applied to what is at the target now; `meanwhile` says what
// happened during the conversion, or is null at its start. A file that
// changes while it is looked at is looked at once more.
OutputCheck OutputFile::examine(const char* meanwhile) {
    OutputCheck check;
    const std::string when = meanwhile != nullptr ? std::string(" (") + meanwhile + ")" : "";
    const auto refuse = [&](const std::string& why) {
        check.verdict = OutputVerdict::Refuse;
        check.why = why + when;
        return check;
    };
    for (int look = 0; look < 2; ++look) {
        int error = 0;
        check.found = observe(folder, base.c_str(), error);
        if (error != 0) return refuse(std::string("cannot be examined: ") + std::strerror(error));
        if (!check.found.exists) return check;
        if (rules.noClobber) {
            check.verdict = OutputVerdict::Skip;
            check.why = meanwhile != nullptr ? meanwhile : "it exists";
            return check;
        }
        if (S_ISDIR(check.found.mode)) return refuse("is a directory");
        if (rules.keepNewFiles && !earlier(check.found.changed, rules.runStart)) {
            return refuse("was written after this run began, from another input or by another program; not replaced");
        }
        if (rules.force) return check;
        switch (contentOf(folder, base.c_str(), check.found, error)) {
        case Content::Changed:
            continue;
        case Content::Unreadable:
            return refuse(std::string("cannot be read to tell whether it is a TGA file: ") + std::strerror(error) +
                          (error == EACCES ? "; --force replaces it" : ""));
        case Content::Other:
            return refuse("exists and is not a TGA file; --force replaces it");
        case Content::Tga:
            // As cp, which cannot open it for writing.
            if (faccessat(folder, base.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
                return refuse("is not writable; --force replaces it");
            }
            return check;
        }
    }
    return refuse("changed while it was examined; left as it is");
}

OutputCheck OutputFile::check() {
    if (plan.stream) return OutputCheck{};
    base = plan.target.substr(plan.target.rfind('/') + 1);
    OutputCheck refused;
    refused.verdict = OutputVerdict::Refuse;
    if (folder < 0 && (folder = openFolderOf(plan.target, plan.makeFolders, refused.why)) < 0) return refused;
    const OutputCheck check = examine(nullptr);
    found = check.found;
    return check;
}

// Swaps the finished file with what is at the target, then makes sure what
// came out is what was examined (or, with --force, anything but a folder),
// putting it back if not. The owner and mode come from what came out.
OutputFile::Exchange OutputFile::exchange(std::string& why) {
    temporary.beginMove();
    const auto done = [&](Exchange how) {
        temporary.endMove();
        return how;
    };
    const char* const temporaryName = temporary.name();
    if (renameat2(folder, temporaryName, folder, base.c_str(), RENAME_EXCHANGE) != 0) {
        why = std::strerror(errno);
        return done(errno == EINVAL || errno == ENOSYS ? Exchange::Unavailable : Exchange::Failed);
    }
    int error = 0;
    const FileState out = observe(folder, temporaryName, error);
    bool replaceable = out.exists && !S_ISDIR(out.mode);
    if (replaceable && !rules.force) {
        replaceable = out.device == found.device && out.inode == found.inode &&
                      contentOf(folder, temporaryName, out, error) == Content::Tga;
    }
    if (replaceable && (sameAttributes(out, found) || takeAttributes(temporary.descriptor(), out, rules.umask))) {
        unlinkat(folder, temporaryName, 0);
        temporary.forget();
        return done(Exchange::Done);
    }
    // Back where it was, untouched; the rules are applied to it again.
    if (renameat2(folder, temporaryName, folder, base.c_str(), RENAME_EXCHANGE) != 0) {
        why = std::string("a file came in its place at the last moment, and could not be put back: ") +
              std::strerror(errno) + "; it is now named " + temporaryName;
        temporary.forget();
        return done(Exchange::Failed);
    }
    return done(Exchange::Changed);
}

// Gives the finished file the target's name only if nothing has it; false
// with errno EEXIST if something has.
bool OutputFile::takeFreeName() {
    const char* const temporaryName = temporary.name();
    if (renameat2(folder, temporaryName, folder, base.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without it: a link fails as well on a name taken.
        if (linkat(folder, temporaryName, folder, base.c_str(), 0) == 0) {
            unlinkat(folder, temporaryName, 0);
        } else {
            // Nor links: the name is looked at just before the rename.
            struct stat there {};
            if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
            if (fstatat(folder, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
                return false;
            }
            if (renameat(folder, temporaryName, folder, base.c_str()) != 0) return false;
        }
    }
    temporary.forget();
    return true;
}

// Puts the finished file in place, applying the rules again to whatever
// appeared or changed there since the first look.
WriteOutcome OutputFile::publish(std::string& said) {
    const auto failed = [&](const std::string& why) {
        said = plan.name + ": " + why;
        return WriteOutcome::Failed;
    };
    const auto cannotPlace = [&](int error) {
        return failed(std::string("cannot put the file in place: ") + std::strerror(error));
    };
    const auto cannotTakeAttributes = [&] {
        return failed(std::string("cannot set the file's permissions: ") + std::strerror(errno));
    };
    // A few rounds, for a file that keeps changing under it.
    for (int round = 0; round < 8; ++round) {
        int error = 0;
        const FileState now = observe(folder, base.c_str(), error);
        if (error != 0) return cannotPlace(error);
        const char* const meanwhile =
            found.exists ? "it changed during the conversion" : "it appeared during the conversion";
        if (found.exists && sameFile(now, found)) {
            if (!takeAttributes(temporary.descriptor(), now, rules.umask)) return cannotTakeAttributes();
            found = now;  // its owner and mode as they are now
            std::string why;
            switch (exchange(why)) {
            case Exchange::Done:
                return WriteOutcome::Written;
            case Exchange::Failed:
                return failed(why);
            case Exchange::Unavailable:
                // A file system without exchanges: replaced straight after the look.
                if (renameat(folder, temporary.name(), folder, base.c_str()) != 0) return cannotPlace(errno);
                temporary.forget();
                return WriteOutcome::Written;
            case Exchange::Changed:
                break;
            }
        } else if (!found.exists && !now.exists) {
            if (!takeAttributes(temporary.descriptor(), now, rules.umask)) return cannotTakeAttributes();
            if (takeFreeName()) return WriteOutcome::Written;
            if (errno != EEXIST) return cannotPlace(errno);
        }
        const OutputCheck check = examine(meanwhile);
        if (check.verdict == OutputVerdict::Skip) {
            said = check.why;
            return WriteOutcome::Skipped;
        }
        if (check.verdict == OutputVerdict::Refuse) return failed(check.why);
        found = check.found;
    }
    return failed("it kept changing during the conversion; left as it is");
}

bool OutputFile::writeStream(TargaModule& module, ImageDecoder& source, const SaveOptions& options,
                             SaveReport& report, bool& inputFailed, std::string& why) {
    std::FILE* out = plan.descriptor >= 0 ? streamOnCopy(plan.descriptor) : std::fopen(plan.target.c_str(), "wbe");
    if (out == nullptr) {
        why = std::string("cannot open for writing: ") + std::strerror(errno);
        return false;
    }
    if (!rules.force && isatty(fileno(out))) {
        std::fclose(out);
        why = "is a terminal; a TGA file is written there only with --force";
        return false;
    }
    return writeThrough(module, source, options, out, plan.name, report, inputFailed, why);
}

WriteOutcome OutputFile::write(TargaModule& module, ImageDecoder& source, const std::string& inputName,
                               const SaveOptions& options, SaveReport& report, std::string& said) {
    bool inputFailed = false;
    std::string why;
    const auto failed = [&] {
        said = (inputFailed ? inputName : plan.name) + ": " + why;
        return WriteOutcome::Failed;
    };
    if (plan.stream) {
        return writeStream(module, source, options, report, inputFailed, why) ? WriteOutcome::Written : failed();
    }
    // In the output's folder, created afresh, so no other file is ever
    // overwritten on the way.
    if (!temporary.create(folder, why)) return failed();
    std::FILE* file = streamOnCopy(temporary.descriptor());
    if (file == nullptr) {
        why = std::string("cannot write the temporary file: ") + std::strerror(errno);
        return failed();
    }
    if (!writeThrough(module, source, options, file, plan.name, report, inputFailed, why)) return failed();
    struct stat written {};
    report.bytes = fstat(temporary.descriptor(), &written) == 0 ? static_cast<long long>(written.st_size) : -1;
    return publish(said);
}
