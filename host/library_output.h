// Libraries that print on standard error themselves (libjxl names there
// every fault it meets in a damaged file) are muted while they run: the C
// stream stderr points at /dev/null, which is where such a library writes.
// The program's own lines are written under OwnOutput, which waits for
// every muted library to finish, and keeps new ones from starting, so that
// none of them is lost. The sanitizers and the fuzzer write to the
// descriptor, never muted.
#ifndef TGAWR_HOST_LIBRARY_OUTPUT_H
#define TGAWR_HOST_LIBRARY_OUTPUT_H

#include <mutex>

class MutedLibrary {
public:
    MutedLibrary();
    ~MutedLibrary();
    MutedLibrary(const MutedLibrary&) = delete;
    MutedLibrary& operator=(const MutedLibrary&) = delete;
};

class OwnOutput {
public:
    OwnOutput();
    ~OwnOutput();
    OwnOutput(const OwnOutput&) = delete;
    OwnOutput& operator=(const OwnOutput&) = delete;

private:
    std::unique_lock<std::mutex> held;
};

#endif
