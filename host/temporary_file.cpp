#include "temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

// A place in the list. Its folder and name are stable only while the slot
// is Held or Moving.
struct TemporaryFileSlot {
    enum State { Free, Claimed, Creating, Held, Moving };
    std::atomic<int> state{Free};
    std::atomic<int> folder{-1};
    char name[16];
};

namespace {

constexpr const char kNamePrefix[] = ".tgawr-";
constexpr int kRandomLetters = 6;

// Set up once before any thread starts and never freed; the handler reads them.
TemporaryFileSlot* slots = nullptr;
unsigned slotCount = 0;
std::atomic<bool> exiting{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the list is read in a signal handler");
static_assert(sizeof kNamePrefix - 1 + kRandomLetters < sizeof TemporaryFileSlot::name, "the name fits");

// Signals from outside, kept off a thread while it changes the list, so
// that the handler, on whatever thread it runs, never waits for itself.
sigset_t outsideSignals() {
    sigset_t outside;
    sigfillset(&outside);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&outside, fault);
    return outside;
}

class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t outside = outsideSignals();
        pthread_sigmask(SIG_BLOCK, &outside, &saved);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved;
};

void randomName(char* name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kRandomLetters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the clock and the process, enough to be unlikely
        // taken; a name taken is tried again.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                              static_cast<std::uint64_t>(getpid()) << 20 ^ static_cast<std::uint64_t>(now.tv_sec);
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mixed >>= 8);
    }
    char* letter = std::copy(kNamePrefix, kNamePrefix + sizeof kNamePrefix - 1, name);
    for (const unsigned char byte : bytes) *letter++ = kLetters[byte % (sizeof kLetters - 1)];
    *letter = '\0';
}

}  // namespace

void reserveTemporaryFiles(unsigned count) {
    slots = new TemporaryFileSlot[count];
    slotCount = count;
}

TemporaryFile::~TemporaryFile() { remove(); }

void TemporaryFile::remove() {
    if (slot != nullptr) unlinkat(slot->folder.load(), slot->name, 0);
    forget();
}

const char* TemporaryFile::name() const { return slot != nullptr ? slot->name : ""; }

bool TemporaryFile::create(int folder, std::string& error) {
    remove();  // one of an earlier try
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
    slot->folder.store(folder);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        randomName(slot->name);
        slot->state.store(TemporaryFileSlot::Creating);
        fd = openat(folder, slot->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        slot->state.store(TemporaryFileSlot::Free);
        slot = nullptr;
        return false;
    }
    slot->state.store(TemporaryFileSlot::Held);
    return true;
}

void TemporaryFile::beginMove() {
    const sigset_t outside = outsideSignals();
    pthread_sigmask(SIG_BLOCK, &outside, &savedSignals);
    slot->state.store(TemporaryFileSlot::Moving);
}

void TemporaryFile::endMove() {
    if (slot != nullptr) slot->state.store(TemporaryFileSlot::Held);
    pthread_sigmask(SIG_SETMASK, &savedSignals, nullptr);
}

void TemporaryFile::forget() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (slot == nullptr) return;
    const SignalsHeld held;
    slot->state.store(TemporaryFileSlot::Free);
    slot = nullptr;
}

void removeTemporaryFilesForExit() {
    exiting.store(true);
    for (unsigned i = 0; i < slotCount; ++i) {
        // Another thread is naming, creating or moving this one: a moment,
        // at most a second.
        for (int wait = 0; wait < 1000; ++wait) {
            const int state = slots[i].state.load();
            if (state == TemporaryFileSlot::Free || state == TemporaryFileSlot::Held) break;
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        if (slots[i].state.load() == TemporaryFileSlot::Held) unlinkat(slots[i].folder.load(), slots[i].name, 0);
    }
}
