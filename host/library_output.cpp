/*
 * Points stderr elsewhere while a count of muted libraries is above zero. One lock guards both
 * counts and the saved stream, and a line of the program's own keeps it for as long as it is being
 * written.
 */
#include "library_output.h"

#include <condition_variable>
#include <cstdio>

namespace {

std::mutex outputLock;
std::condition_variable outputChanged;
unsigned mutedLibraries = 0;
unsigned waitingLines = 0;
std::FILE* standardError = nullptr;  // while muted

std::FILE* nowhere() {
    static std::FILE* const stream = std::fopen("/dev/null", "w");
    return stream;
}

}  // namespace

MutedLibrary::MutedLibrary() {
    std::unique_lock<std::mutex> held(outputLock);
    // Lets waiting lines go first; otherwise overlapping libraries could keep the count above zero
    // for ever.
    outputChanged.wait(held, [] { return waitingLines == 0; });
    if (mutedLibraries++ == 0 && nowhere() != nullptr) {
        standardError = stderr;
        stderr = nowhere();
    }
}

MutedLibrary::~MutedLibrary() {
    const std::lock_guard<std::mutex> held(outputLock);
    if (--mutedLibraries == 0 && standardError != nullptr) {
        stderr = standardError;
        standardError = nullptr;
        outputChanged.notify_all();
    }
}

OwnOutput::OwnOutput() : held(outputLock) {
    ++waitingLines;
    outputChanged.wait(held, [] { return mutedLibraries == 0; });
    --waitingLines;
}

OwnOutput::~OwnOutput() {
    held.unlock();
    outputChanged.notify_all();
}
