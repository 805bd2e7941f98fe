#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "library_output.h"

namespace {

bool outputClosed = false;  // set before any thread starts

}  // namespace

void openStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        if (descriptor == STDOUT_FILENO) outputClosed = true;
        // The lowest free descriptor is this one.
        const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != descriptor) {
            // Nothing can be said: there may be no standard error yet.
            _exit(1);
        }
    }
}

bool standardOutputWasClosed() { return outputClosed; }

std::string escapeControls(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            escaped += c;
            continue;
        }
        const char* named = byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : byte == '\t' ? "\\t" : nullptr;
        if (named != nullptr) {
            escaped += named;
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            escaped += octal;
        }
    }
    return escaped;
}

namespace {

// Why standard output first failed to take a line: glibc drops what it
// could not write, so the last flush may no longer know. Lines are printed
// on the main thread only; atomic all the same.
std::atomic<int> outputFailure{0};

}  // namespace

namespace {

void writeText(std::FILE* stream, const char* text) {
    const bool printed = std::fputs(text, stream) >= 0 && std::fflush(stream) == 0;
    if (!printed && stream == stdout) {
        int none = 0;
        outputFailure.compare_exchange_strong(none, errno);
    }
}

}  // namespace

void printLine(std::FILE* stream, const std::string& line) {
    const OwnOutput holding;
    writeText(stream, (escapeControls(line) + "\n").c_str());
}

void printText(std::FILE* stream, const char* text) {
    const OwnOutput holding;
    writeText(stream, text);
}

void printError(const std::string& line) {
    // stderr is read once no library is muted.
    const OwnOutput holding;
    writeText(stderr, ("tgawr-save: " + escapeControls(line) + "\n").c_str());
}

bool closeStandardStreams() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int why = outputFailure != 0 ? outputFailure.load() : errno;
    const bool written = std::fclose(stdout) == 0 && flushed;
    if (!written) printError(why != 0 ? std::string("write error: ") + std::strerror(why) : "write error");
    const bool told = std::ferror(stderr) == 0;
    return std::fclose(stderr) == 0 && told && written;
}
