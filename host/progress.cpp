/*
 * Draws a one-line progress report on standard error and takes it off again. The reporting calls
 * update counters or the row text and end in tick(), which decides whether a redraw is due,
 * composes the text and passes it to draw(). The width of the line shown is kept twice: in
 * shownWidth for the object's own use, and in a file-wide atomic that eraseForExit() reads, since
 * a signal handler has no object to ask. Both copies must change together, as they do in draw()
 * and clear().
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library_output.h"

namespace {

// An array and not a pointer, so that eraseForExit() can take its length with sizeof, less the
// terminating zero.
constexpr const char kErase[] = "\r\033[K";

// The width of the line on the terminal (0: none) and how it is erased,
// for a signal handler to know.
std::atomic<std::size_t> lineShown{0};
std::atomic<bool> lineEscapes{true};

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// Rounds to the nearest second and never carries minutes into hours: 3725.4 seconds gives "62:05".
std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

bool terminalTakesEscapes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// The columns the line may fill: one less than the terminal's, so that the
// cursor never wraps to a new line.
std::size_t usableColumns() {
    // When the size cannot be asked for, or comes back as zero columns, 80 is assumed, which
    // leaves 79 to fill.
    winsize size {};
    const unsigned columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    return columns - 1;
}

}  // namespace

Progress::Progress(bool show, std::size_t files, long long inputBytes)
    : enabled(show),
      escapes(terminalTakesEscapes()),
      total(files),
      inputTotal(inputBytes),
      start(std::chrono::steady_clock::now()),
      lastDrawn(start) {
    lineEscapes.store(escapes);
}

void Progress::fileDone(long long read, long long written) {
    ++done;
    // A negative size means the input has none, so it must not be subtracted from the sums.
    if (read > 0) inputDone += read;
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
    // With no line on the terminal the draw happens at once, so the first call and the first after
    // clear() are never held back. Calls skipped here lose nothing, as the counters are already
    // updated.
    if (shownWidth != 0 && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::string line = std::to_string(done) + (total != 0 ? " of " + std::to_string(total) : "") + " files, " +
                       megabytes(double(bytes));
    if (seconds > 0.2) line += ", " + megabytes(double(bytes) / seconds) + "/s";
    if (inputTotal > 0 && inputDone > 0 && done < total) {
        // The time per input byte so far, times the bytes to come: 20 MB of 60 MB read in 10
        // seconds leaves 10 / 20 * 40 = 20 seconds, "0:20". Should more be read than was
        // announced, the result is negative and shown as zero.
        const double left = seconds / double(inputDone) * double(inputTotal - inputDone);
        line += ", " + minutesAndSeconds(left > 0 ? left : 0) + " left";
    }
    if (waitingJobs != 0) line += ", " + std::to_string(waitingJobs) + " waiting for memory";
    if (!rowText.empty()) line = rowText;
    draw(line);
}

void Progress::draw(std::string line) {
    line.resize(std::min(line.size(), usableColumns()));
    const std::size_t width = line.size();
    // Without escapes, spaces cover what is left of a longer line.
    if (!escapes && width < shownWidth) line.append(shownWidth - width, ' ');
    {
        const OwnOutput holding;
        std::fprintf(stderr, "\r%s%s", line.c_str(), escapes ? "\033[K" : "");
        std::fflush(stderr);
    }
    // An empty line still counts as width 1, because 0 means that no line is shown.
    shownWidth = width > 0 ? width : 1;
    lineShown.store(shownWidth);
}

void Progress::clear() {
    if (shownWidth == 0) return;
    if (escapes) {
        std::fputs(kErase, stderr);
    } else {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth), "");
    }
    std::fflush(stderr);
    shownWidth = 0;
    lineShown.store(0);
}

void Progress::eraseForExit() {
    std::size_t width = lineShown.load();
    if (width == 0) return;
    // Nothing is left to do if the terminal is gone.
    if (lineEscapes.load()) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kErase, sizeof kErase - 1);
        return;
    }
    // The return sits at index 0 and the blanks start at index 1. The array's size also counts the
    // terminating zero, hence the 2 taken off below; a line wider than the blanks is covered in
    // several writes.
    static const char spaces[] = "\r                                                                ";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, spaces, 1);
    while (width > 0) {
        const std::size_t part = std::min(width, sizeof spaces - 2);
        written = write(STDERR_FILENO, spaces + 1, part);
        width -= part;
    }
    written = write(STDERR_FILENO, spaces, 1);
}
