// The temporary file an output is written to before it is renamed into
// place: a short unique name beside the output, created afresh with mode
// 0600. Every one in existence is kept in a list that a signal handler may
// walk, so that an interrupted run leaves none behind.
#ifndef TGAWR_HOST_TEMPORARY_FILE_H
#define TGAWR_HOST_TEMPORARY_FILE_H

#include <string>

struct TemporaryFileSlot;

class TemporaryFile {
public:
    TemporaryFile() = default;
    // Removes the file unless it was renamed into place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file in `folder`; false with `error` when it cannot.
    bool create(const std::string& folder, std::string& error);
    int descriptor() const { return fd; }

    // Renames the file to `target`, replacing what is there. False, with
    // errno set, when the rename fails.
    bool replace(const std::string& target);
    // Renames the file to `target` only if nothing is there; false with
    // errno EEXIST if something is. Atomic where the file system offers
    // RENAME_NOREPLACE or hard links.
    bool publishNew(const std::string& target);

private:
    void release();

    TemporaryFileSlot* slot = nullptr;
    int fd = -1;
};

// Makes room in the list for `count` files at once. Called once, before any
// thread starts.
void reserveTemporaryFiles(unsigned count);

// Stops new temporary files from being made and removes every one there is.
// Async-signal-safe; on the thread of the signal handler only.
void removeTemporaryFilesForExit();

#endif
