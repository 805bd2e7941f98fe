// The temporary file an output is written to before it is put in place: a
// short unique name in the output's folder, created afresh with mode 0600
// relative to the folder's descriptor. Every one in existence is kept in a
// list that a signal handler may walk, so that an interrupted run leaves
// none behind.
#ifndef TGAWR_HOST_TEMPORARY_FILE_H
#define TGAWR_HOST_TEMPORARY_FILE_H

#include <signal.h>

#include <string>

struct TemporaryFileSlot;

class TemporaryFile {
public:
    TemporaryFile() = default;
    // Removes the file unless it was put in place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file in the folder open as `folder`, which must stay open
    // while this lives; false with `error` when it cannot.
    bool create(int folder, std::string& error);
    int descriptor() const { return fd; }
    // Its name in the folder.
    const char* name() const;

    // While its name is moved about (exchanged with the output, say), the
    // signal handler waits rather than remove what is there; short.
    void beginMove();
    void endMove();
    // The name is no longer this file's (renamed into place, or removed).
    void forget();
    // Removes the file unless it was put in place.
    void remove();

private:
    TemporaryFileSlot* slot = nullptr;
    int fd = -1;
    sigset_t savedSignals{};
};

// Makes room in the list for `count` files at once. Called once, before any
// thread starts; the list is never freed, as a handler may read it up to
// the process's end.
void reserveTemporaryFiles(unsigned count);

// Stops new temporary files from being made and removes every one there is.
// Async-signal-safe; on the thread of the signal handler only.
void removeTemporaryFilesForExit();

#endif
