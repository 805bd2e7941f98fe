// The progress line tgawr-save keeps on a terminal's standard error: files
// done of the total, bytes written, the rate and the time left (from the
// input bytes read, when every input has a size); for a single image, its
// rows. It is redrawn in place, at most ten times a second, never wider
// than the terminal, and erased before any other line is printed and at the
// end. A terminal that is dumb (TERM=dumb, or no TERM) gets no escape
// sequences: the line is overwritten with spaces instead.
#ifndef TGAWR_HOST_PROGRESS_H
#define TGAWR_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // Shown only when `enabled` (standard error a terminal, not --quiet).
    // `files` is how many there are (0: not known, for a list read as it
    // goes); `inputBytes` is the size of all inputs, negative when some has none.
    Progress(bool enabled, std::size_t files, long long inputBytes);
    ~Progress() { clear(); }

    // One more file done: `read` bytes of input (negative: no size), `written` bytes of output.
    void fileDone(long long read, long long written);
    void rows(std::uint32_t done, std::uint32_t total);
    // How many jobs wait for memory that others hold.
    void memoryWaits(std::size_t jobs) { waitingJobs = jobs; }
    // Redraws the line if it is due.
    void tick();
    // Erases the line; the next tick draws it again.
    void clear();
    // Erases the line shown, if any, for a process about to end;
    // async-signal-safe.
    static void eraseForExit();

private:
    void draw(std::string line);

    bool enabled;
    bool escapes;  // the terminal takes "erase to the end of the line"
    std::size_t total;
    std::size_t done = 0;
    std::size_t waitingJobs = 0;
    long long inputTotal;
    long long inputDone = 0;
    long long bytes = 0;
    std::string rowText;
    std::size_t shownWidth = 0;  // of the line on the terminal, 0 when none is
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
};

#endif
