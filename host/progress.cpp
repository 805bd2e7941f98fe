#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

constexpr const char kErase[] = "\r\033[K";

// Whether a line stands on the terminal, for a signal handler to know.
std::atomic<bool> lineShown{false};

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

Progress::Progress(bool show, std::size_t files)
    : enabled(show), total(files), start(std::chrono::steady_clock::now()), lastDrawn(start) {}

void Progress::fileDone(long long written) {
    ++done;
    if (written > 0) bytes += written;
    rowText.clear();
    tick();
}

void Progress::rows(std::uint32_t rowsDone, std::uint32_t height) {
    rowText = "row " + std::to_string(rowsDone) + " of " + std::to_string(height);
    tick();
}

void Progress::tick() {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::string line = std::to_string(done) + " of " + std::to_string(total) + " files, " + megabytes(double(bytes));
    if (seconds > 0.2) line += ", " + megabytes(double(bytes) / seconds) + "/s";
    if (done > 0 && done < total) line += ", " + minutesAndSeconds(seconds / double(done) * double(total - done)) + " left";
    if (!rowText.empty()) line = rowText;
    draw(line);
}

void Progress::draw(const std::string& line) {
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown = true;
    lineShown.store(true);
}

void Progress::clear() {
    if (!shown) return;
    std::fputs(kErase, stderr);
    std::fflush(stderr);
    shown = false;
    lineShown.store(false);
}

void Progress::eraseForExit() {
    if (!lineShown.load()) return;
    // Nothing is left to do if the terminal is gone.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kErase, sizeof kErase - 1);
}
