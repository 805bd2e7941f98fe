#include "temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

// A place in the list. Its path is stable only while the slot is Held.
struct TemporaryFileSlot {
    enum State { Free, Claimed, Creating, Held };
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};

namespace {

constexpr const char kNamePattern[] = ".tgawr-XXXXXX";

// Set up once before any thread starts; the handler reads them.
std::unique_ptr<TemporaryFileSlot[]> slots;
unsigned slotCount = 0;
std::atomic<bool> exiting{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the list is read in a signal handler");

// Keeps signals from outside off this thread while it changes the list, so
// that the handler, on whatever thread it runs, never waits for itself.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t outside;
        sigfillset(&outside);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&outside, fault);
        pthread_sigmask(SIG_BLOCK, &outside, &saved);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved;
};

}  // namespace

void reserveTemporaryFiles(unsigned count) {
    slots.reset(new TemporaryFileSlot[count]);
    slotCount = count;
}

TemporaryFile::~TemporaryFile() {
    if (slot == nullptr) return;
    unlink(slot->path);
    release();
}

bool TemporaryFile::create(const std::string& folder, std::string& error) {
    const std::string pattern = folder + (folder.back() == '/' ? "" : "/") + kNamePattern;
    if (pattern.size() >= PATH_MAX) {
        error = std::string("cannot create a temporary file: ") + std::strerror(ENAMETOOLONG);
        return false;
    }
    const SignalsHeld held;
    for (unsigned i = 0; i < slotCount && slot == nullptr; ++i) {
        int free = TemporaryFileSlot::Free;
        if (slots[i].state.compare_exchange_strong(free, TemporaryFileSlot::Claimed)) slot = &slots[i];
    }
    if (slot == nullptr || exiting.load()) {
        if (slot != nullptr) slot->state.store(TemporaryFileSlot::Free);
        slot = nullptr;
        error = "cannot create a temporary file: the run is ending";
        return false;
    }
    std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
    slot->state.store(TemporaryFileSlot::Creating);
    fd = mkostemp(slot->path, O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary file in ") + folder + ": " + std::strerror(errno);
        slot->state.store(TemporaryFileSlot::Free);
        slot = nullptr;
        return false;
    }
    slot->state.store(TemporaryFileSlot::Held);
    return true;
}

void TemporaryFile::release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    slot->state.store(TemporaryFileSlot::Free);
    slot = nullptr;
}

bool TemporaryFile::replace(const std::string& target) {
    if (std::rename(slot->path, target.c_str()) != 0) return false;
    release();
    return true;
}

bool TemporaryFile::publishNew(const std::string& target) {
    if (renameat2(AT_FDCWD, slot->path, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without it: a link fails as well on a name taken.
        if (link(slot->path, target.c_str()) == 0) {
            unlink(slot->path);
        } else {
            // Nor links: the name is looked at just before the rename.
            struct stat there {};
            if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
            if (lstat(target.c_str(), &there) == 0) {
                errno = EEXIST;
                return false;
            }
            if (std::rename(slot->path, target.c_str()) != 0) return false;
        }
    }
    release();
    return true;
}

void removeTemporaryFilesForExit() {
    exiting.store(true);
    for (unsigned i = 0; i < slotCount; ++i) {
        // Another thread is naming or creating this one: a moment, at most a second.
        for (int wait = 0; wait < 1000; ++wait) {
            const int state = slots[i].state.load();
            if (state != TemporaryFileSlot::Claimed && state != TemporaryFileSlot::Creating) break;
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        if (slots[i].state.load() == TemporaryFileSlot::Held) unlink(slots[i].path);
    }
}
