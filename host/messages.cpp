#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void openStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one.
        const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != descriptor) {
            // Nothing can be said: there may be no standard error yet.
            _exit(1);
        }
    }
}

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

void printLine(std::FILE* stream, const std::string& line) {
    std::fprintf(stream, "%s\n", escapeControls(line).c_str());
}

void printError(const std::string& line) {
    printLine(stderr, "tgawr-save: " + line);
}

bool closeStandardStreams() {
    // An earlier failure leaves the stream's error flag set and, glibc
    // keeping what it could not write, fails the last flush again.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int why = errno;
    const bool written = std::fclose(stdout) == 0 && flushed;
    if (!written) printError(why != 0 ? std::string("write error: ") + std::strerror(why) : "write error");
    const bool told = std::ferror(stderr) == 0;
    return std::fclose(stderr) == 0 && told && written;
}
