// PBM, PGM, PPM (plain and raw) and PAM through libnetpbm, a row at a time,
// samples of any maxval up to 65535 scaled to 8 bits. libnetpbm reports an
// error by jumping to a buffer that it keeps, with its message hooks, for
// the whole process: every call into it holds one lock, sets the buffer, and
// turns the jump into an answer. It parses the header and the rows of the
// plain formats; raw rows are bytes this decoder reads itself, without the
// lock, checked as libnetpbm checks them.
#include <sys/types.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// pam.h declares its functions in C without saying so.
extern "C" {
#include <netpbm/pam.h>
}

#include "decoder_support.h"
#include "decoders.h"

namespace {

std::mutex& netpbmLock() {
    static std::mutex lock;
    return lock;
}

// Written by libnetpbm's error hook while the lock is held.
std::string& netpbmMessage() {
    static std::string message;
    return message;
}

void keepMessage(const char* message) { netpbmMessage() = message; }
void ignoreMessage(const char*) {}

// Once per process, under the lock.
void setUpNetpbm() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* name = "tgawr-save";
    pm_init(name, 0);
    pm_setusererrormsgfn(keepMessage);
    pm_setusermessagefn(ignoreMessage);
}

// How much of struct pam this program knows, up to its tuple type: what
// netpbm's PAM_STRUCT_SIZE computes, without its member access through null.
constexpr int kPamSize = static_cast<int>(offsetof(struct pam, tuple_type) + sizeof(pam::tuple_type));

// The first bytes of the file, kept as libnetpbm reads them through a
// stream over it: a PAM header is checked afterwards for a field given
// twice, of which libnetpbm would take the last.
constexpr std::size_t kHeaderBytes = 1 << 16;

struct HeaderCopy {
    std::FILE* from;
    std::string bytes;
    bool keeping = true;
};

ssize_t readCopying(void* cookie, char* data, std::size_t size) {
    auto& copy = *static_cast<HeaderCopy*>(cookie);
    const std::size_t got = std::fread(data, 1, size, copy.from);
    if (got == 0 && std::ferror(copy.from)) return -1;
    if (copy.keeping && copy.bytes.size() < kHeaderBytes) copy.bytes.append(data, std::min(got, kHeaderBytes - copy.bytes.size()));
    return static_cast<ssize_t>(got);
}

// The field of a PAM header named twice, or null; lines up to ENDHDR.
const char* repeatedPamField(const std::string& header) {
    const char* fields[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    bool seen[4] = {};
    std::size_t at = header.find('\n');  // the end of the magic number's line
    while (at != std::string::npos) {
        const std::size_t begin = at + 1;
        const std::size_t end = header.find('\n', begin);
        const std::string line = header.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::string keyword =
            first == std::string::npos ? std::string() : line.substr(first, line.find_first_of(" \t\r", first) - first);
        if (keyword == "ENDHDR") return nullptr;
        for (int i = 0; i < 4; ++i) {
            if (keyword != fields[i]) continue;
            if (seen[i]) return fields[i];
            seen[i] = true;
        }
        at = end;
    }
    return nullptr;
}

std::uint8_t scaled(sample value, sample maxval) {
    return static_cast<std::uint8_t>((value * 255 + maxval / 2) / maxval);
}

class PnmDecoder final : public ImageDecoder {
public:
    ~PnmDecoder() override {
        if (tuples != nullptr) pnm_freepamrow(tuples);
        if (copying != nullptr) std::fclose(copying);
    }
    PnmDecoder() = default;
    PnmDecoder(const PnmDecoder&) = delete;
    PnmDecoder& operator=(const PnmDecoder&) = delete;

    bool open(std::FILE* source, const DecodeLimits& limits, std::string& error) {
        header.from = source;
        copying = fopencookie(&header, "r", cookie_io_functions_t{readCopying, nullptr, nullptr, nullptr});
        if (copying == nullptr) return failWith(error, "cannot read the file");
        std::FILE* file = copying;
        const std::lock_guard<std::mutex> locked(netpbmLock());
        setUpNetpbm();
        std::jmp_buf escape;
        if (setjmp(escape) != 0) {
            pm_setjmpbuf(nullptr);
            error = "not a valid PNM or PAM file (" + netpbmMessage() + ")";
            return false;
        }
        pm_setjmpbuf(&escape);
        pnm_readpaminit(file, &pam, kPamSize);
        pm_setjmpbuf(nullptr);
        if (pam.format == PAM_FORMAT) {
            if (const char* field = repeatedPamField(header.bytes)) {
                return failWith(error, std::string("not a valid PNM or PAM file (its header gives ") + field + " twice)");
            }
        }
        header.keeping = false;
        header.bytes = std::string();
        if (!withinSideLimit(static_cast<std::uint32_t>(pam.width), static_cast<std::uint32_t>(pam.height), limits,
                             error)) {
            return false;
        }
        const PixelKind kinds[] = {PixelKind::Grey, PixelKind::Rgba, PixelKind::Rgb, PixelKind::Rgba};
        if (pam.depth < 1 || pam.depth > 4) {
            error = "a PAM file of " + std::to_string(pam.depth) + " planes, which this program does not read";
            return false;
        }
        cmyk = pam.depth == 4 && std::strcmp(pam.tuple_type, "CMYK") == 0;
        image = describeImage(cmyk ? PixelKind::Rgb : kinds[pam.depth - 1], static_cast<std::uint32_t>(pam.width),
                              static_cast<std::uint32_t>(pam.height));
        for (sample value = 0; value <= pam.maxval; ++value) levelOf.push_back(scaled(value, pam.maxval));
        const std::size_t samples = std::size_t{image.width} * static_cast<std::size_t>(pam.depth);
        levels.resize(samples);
        const bool raw = pam.format == RPBM_FORMAT || pam.format == RPGM_FORMAT || pam.format == RPPM_FORMAT ||
                         pam.format == PAM_FORMAT;
        if (raw) {
            input = file;
            // 8-bit samples of maxval 255 need no scaling; in the order of
            // the row (grey, RGBA) they are read straight into it.
            rawBytes = pam.format != RPBM_FORMAT && pam.maxval == 255;
            rawIsRow = rawBytes && (pam.depth == 1 || (pam.depth == 4 && !cmyk));
            stored.resize(pam.format == RPBM_FORMAT ? (image.width + 7) / 8 : samples * pam.bytes_per_sample);
            return true;
        }
        if (setjmp(escape) != 0) {
            pm_setjmpbuf(nullptr);
            error = netpbmMessage();
            return false;
        }
        pm_setjmpbuf(&escape);
        tuples = pnm_allocpamrow(&pam);
        pm_setjmpbuf(nullptr);
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        const std::uint8_t* in = levels.data();
        if (input == nullptr) {
            if (!readPlainRow()) return false;
        } else {
            std::uint8_t* target = rawIsRow ? row : stored.data();
            if (std::fread(target, 1, stored.size(), input) != stored.size()) {
                return fail(std::ferror(input) ? "cannot read the file" : "the file is truncated");
            }
            if (rawIsRow) return true;
            if (rawBytes) {
                in = stored.data();
            } else if (!levelRawRow()) {
                return false;
            }
        }
        place(in, row);
        return true;
    }

private:
    bool readPlainRow() {
        {
            const std::lock_guard<std::mutex> locked(netpbmLock());
            std::jmp_buf escape;
            if (setjmp(escape) != 0) {
                pm_setjmpbuf(nullptr);
                return fail(netpbmMessage().find("EOF") != std::string::npos ? "the file is truncated"
                                                                             : netpbmMessage());
            }
            pm_setjmpbuf(&escape);
            pnm_readpamrow(&pam, tuples);
            pm_setjmpbuf(nullptr);
        }
        const auto depth = static_cast<std::size_t>(pam.depth);
        for (std::size_t x = 0; x < image.width; ++x) {
            for (std::size_t plane = 0; plane < depth; ++plane) levels[x * depth + plane] = levelOf[tuples[x][plane]];
        }
        return true;
    }

    // The raw row's samples as 8 bits: PBM's bits (1 is black), or samples
    // of one or two bytes, most significant first, none above maxval.
    bool levelRawRow() {
        const std::uint8_t* in = stored.data();
        if (pam.format == RPBM_FORMAT) {
            for (std::uint32_t x = 0; x < image.width; ++x) levels[x] = in[x / 8] >> (7 - x % 8) & 1 ? 0 : 255;
            return true;
        }
        const bool wide = pam.bytes_per_sample == 2;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const sample value = wide ? sample{in[2 * i]} << 8 | in[2 * i + 1] : in[i];
            if (value > pam.maxval) {
                return fail("Plane " + std::to_string(i % static_cast<std::size_t>(pam.depth)) + " sample value " +
                            std::to_string(value) + " exceeds the image maxval of " + std::to_string(pam.maxval));
            }
            levels[i] = levelOf[value];
        }
        return true;
    }

    // 8-bit samples, `depth` a pixel, into the row of the description.
    void place(const std::uint8_t* in, std::uint8_t* row) const {
        const std::uint32_t width = image.width;
        switch (pam.depth) {
            case 1:
                std::memcpy(row, in, width);
                break;
            case 2:  // grey and alpha
                for (std::uint32_t x = 0; x < width; ++x, in += 2, row += 4) {
                    row[0] = row[1] = row[2] = in[0];
                    row[3] = in[1];
                }
                break;
            case 3:
                widenRgb(in, row, width);
                break;
            default:
                if (!cmyk) {
                    std::memcpy(row, in, std::size_t{width} * 4);
                    break;
                }
                for (std::uint32_t x = 0; x < width; ++x, in += 4, row += 4) {
                    inksToRgb(in, row);
                    row[3] = 255;
                }
                break;
        }
    }

    struct pam pam {};
    bool cmyk = false;
    tuple* tuples = nullptr;        // a plain row, as libnetpbm reads it
    HeaderCopy header{};
    std::FILE* copying = nullptr;   // the file, read through a copy of its first bytes
    std::FILE* input = nullptr;     // a raw file's rows, read here
    bool rawBytes = false;          // a raw row's samples are 8-bit levels already
    bool rawIsRow = false;          // and in the row's own layout
    std::vector<std::uint8_t> stored;  // a raw row as the file holds it
    std::vector<std::uint8_t> levelOf;  // 8 bits of each sample value
    std::vector<std::uint8_t> levels;   // the row's samples as 8 bits
};

}  // namespace

std::unique_ptr<ImageDecoder> openPnmDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    return openDecoder<PnmDecoder>(file, limits, error);
}
