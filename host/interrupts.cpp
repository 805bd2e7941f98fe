#include "interrupts.h"

#include <signal.h>

#include "progress.h"
#include "temporary_file.h"

namespace {

// Those of the terminal, of kill, of a reader gone, and of the resource
// limits (a file grown too large, too much processor time), as sort and
// gzip catch them.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGXCPU, SIGXFSZ};

void onInterrupt(int signal) {
    removeTemporaryFilesForExit();
    Progress::eraseForExit();
    // The signal is blocked until the handler returns, and then ends the
    // process by its default action.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

}  // namespace

void cleanUpOnInterrupts() {
    struct sigaction handler {};
    handler.sa_handler = onInterrupt;
    sigemptyset(&handler.sa_mask);
    for (const int signal : kInterrupts) sigaddset(&handler.sa_mask, signal);
    for (const int signal : kInterrupts) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler != SIG_IGN) sigaction(signal, &handler, nullptr);
    }
}
