// The progress line tgawr-save keeps on a terminal's standard error: files
// done of the total, bytes written, the rate and the time left; for a single
// image, its rows. It is redrawn in place, at most ten times a second, and
// erased before any other line is printed and at the end.
#ifndef TGAWR_HOST_PROGRESS_H
#define TGAWR_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // Shown only when `enabled` (standard error a terminal, not --quiet).
    Progress(bool enabled, std::size_t files);
    ~Progress() { clear(); }

    void fileDone(long long bytes);
    void rows(std::uint32_t done, std::uint32_t total);
    // Redraws the line if it is due.
    void tick();
    // Erases the line; the next tick draws it again.
    void clear();
    // Erases the line shown, if any, for a process about to end;
    // async-signal-safe.
    static void eraseForExit();

private:
    void draw(const std::string& line);

    bool enabled;
    std::size_t total;
    std::size_t done = 0;
    long long bytes = 0;
    std::string rowText;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
};

#endif
