/*
 * Turns a path or standard input into a chain of decoders: the one of the file's format, then
 * colour conversion, then turning upright. Regular files and block devices are opened in place.
 * Other inputs go through openStream, which reads the first bytes to choose the format and then
 * gives the decoder either a temporary copy that seeks or a stream that replays those bytes first.
 * A step that fails answers false, and the destructor closes what was opened up to then.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "upright_decoder.h"

InputFile::~InputFile() {
    // The decoder goes first because it reads from these files, and `file` goes before `named`
    // because a replaying stream draws on it. When both are the same stream it is closed once. The
    // program's own stdin is only ever held in `source`, so it stays open.
    imageDecoder.reset();
    if (file != nullptr && file != named) std::fclose(file);
    if (named != nullptr) std::fclose(named);
}

bool InputFile::open(const std::string& path, const DecodeLimits& limits, const ColourOptions& colour,
                     std::string& error) {
    if (!openDecoder(path, limits, error)) return false;
    // Converted before turning, so that bands convert while the decoder goes on.
    imageDecoder = colourDecoder(std::move(imageDecoder), colour, note);
    if (imageDecoder == nullptr) {
        error = note.warning;
        return false;
    }
    if (!limits.asStored) imageDecoder = uprightDecoder(std::move(imageDecoder), limits, error);
    return imageDecoder != nullptr;
}

bool InputFile::openDecoder(const std::string& path, const DecodeLimits& limits, std::string& error) {
    if (path == "-") return openStream(stdin, limits, error);
    named = std::fopen(path.c_str(), "rbe");
    struct stat info {};
    if (named == nullptr || fstat(fileno(named), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    // A pipe, a socket or a terminal cannot seek back to the start.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return openStream(named, limits, error);
    file = named;
    imageDecoder = openImageDecoder(file, limits, error);
    return imageDecoder != nullptr;
}

namespace {

// A file of no name in the temporary folder, gone once closed.
int unnamedTemporaryFile(std::string& error) {
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    int descriptor = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = where + "/tgawr-save-XXXXXX";
        // mkostemp writes the name it chose into the string, and unlink needs that name.
        descriptor = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor >= 0) unlink(name.c_str());
    }
    if (descriptor < 0) error = "cannot make a temporary file in " + where + ": " + std::strerror(errno);
    return descriptor;
}

// write may take only a part: if 4096 of 65536 bytes go, the loop goes on with the remaining
// 61440. An interrupted call is repeated, and a result of 0 counts as failure so that the loop
// cannot spin.
bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(descriptor, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

// Copies the stream into a file that seeks, stopping past the largest file
// the format can have within the limits.
bool InputFile::spoolStream(const ImageFormat& format, const DecodeLimits& limits, std::string& error) {
    const int descriptor = unnamedTemporaryFile(error);
    if (descriptor < 0) return false;
    const std::uint64_t most = largestFile(format, limits);
    std::uint64_t copied = headSize;
    bool written = writeAll(descriptor, head, headSize);
    std::uint8_t chunk[1 << 16];
    // The total is checked before a chunk is written, so an endless stream stops at the limit.
    // With a limit of 100000 and a head of 16 bytes, the first full chunk brings the total to
    // 65552 and is kept; the second brings it to 131088 and ends the copy unwritten.
    for (std::size_t got = 0; written && copied <= most && (got = std::fread(chunk, 1, sizeof chunk, source)) != 0;) {
        copied += got;
        written = copied <= most && writeAll(descriptor, chunk, got);
    }
    const auto failed = [&](const std::string& why) {
        ::close(descriptor);
        error = why;
        return false;
    };
    // Tested first, since passing the limit also leaves `written` false, with no errno to explain
    // it.
    if (copied > most) {
        return failed("holds more than a " + std::string(format.name) +
                      " file within the pixel limit can (" + std::to_string(most) + " bytes; see --max-pixels)");
    }
    if (!written) return failed(std::string("cannot keep the stream in a temporary file: ") + std::strerror(errno));
    if (std::ferror(source)) return failed(std::string("cannot read the file: ") + std::strerror(errno));
    if (lseek(descriptor, 0, SEEK_SET) != 0 || (file = fdopen(descriptor, "rb")) == nullptr) {
        return failed("cannot read the stream back from its temporary file");
    }
    return true;
}

// Hands on the bytes read to tell the format, then the rest of the stream.
ssize_t InputFile::readCookie(void* cookie, char* data, std::size_t size) {
    auto* input = static_cast<InputFile*>(cookie);
    std::size_t given = 0;
    while (given < size && input->headRead < input->headSize) data[given++] = static_cast<char>(input->head[input->headRead++]);
    if (given < size) given += std::fread(data + given, 1, size - given, input->source);
    // Bytes already gathered are handed over before an error is reported; a later call that gets
    // nothing answers -1.
    if (given == 0 && std::ferror(input->source)) return -1;
    return static_cast<ssize_t>(given);
}

bool InputFile::openStream(std::FILE* from, const DecodeLimits& limits, std::string& error) {
    source = from;
    headSize = std::fread(head, 1, sizeof head, source);
    const auto readFailed = [&] {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    };
    if (std::ferror(source)) return readFailed();
    const ImageFormat* format = imageFormatOf(head, headSize, error);
    if (format == nullptr) return false;
    if (format->seeks) {
        if (!spoolStream(*format, limits, error)) return false;
    } else {
        // With only a read function the stream cannot seek, and closing it leaves `source` open.
        // Its cookie is this object, which must therefore stay at its address while the stream is
        // in use.
        cookie_io_functions_t functions{};
        functions.read = readCookie;
        file = fopencookie(this, "rb", functions);
    }
    if (file == nullptr) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    imageDecoder = format->open(file, limits, error);
    return imageDecoder != nullptr;
}
